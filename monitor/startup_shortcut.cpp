#include "monitor/startup_shortcut.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include "common/file_helpers.h"
#include "common/guard.h"

namespace brv {

bool StartsMinimized(const QStringList &arguments) { return arguments.contains(kStartMinimizedArgument); }

bool GetSpecialFolderPath(QString &path) {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty() || !QDir::isAbsolutePath(home)) return false;
        base = home + QStringLiteral("/.config");
    }
    path = QDir::cleanPath(base + QStringLiteral("/autostart"));
    return true;
}

QString StartupShortcutPath() {
    QString folder;
    if (!GetSpecialFolderPath(folder)) return QString();
    return folder + QLatin1Char('/') + kStartupShortcutName;
}

QString QuoteExecArgument(const QString &path) {
    QString out;
    out.reserve(path.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    // The desktop-entry reader unescapes backslashes once more for string
    // values, so each one is doubled again.
    out.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    // A "%" would be read as a field code.
    out.replace(QLatin1String("%"), QLatin1String("%%"));
    return out;
}

namespace {
// A value of the entry must stay on its one line.
QString oneLine(const QString &s) {
    QString v = s;
    v.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return v;
}
} // namespace

bool CreateShortcut(const QString &linkPath, const QString &targetPath, const QString &workingDirectory,
                    const QString &arguments, const QString &iconPath, int /*iconIndex*/, int showCommand) {
    if (linkPath.isEmpty() || targetPath.isEmpty()) return false;
    QString exec = QuoteExecArgument(oneLine(targetPath));
    // Shown minimised (2), minimised (6) or minimised without focus (7):
    // the desktop starts it and the program itself keeps to the command.
    if (showCommand == 2 || showCommand == 6 || showCommand == 7)
        exec += QLatin1Char(' ') + kStartMinimizedArgument;
    if (!arguments.isEmpty()) exec += QLatin1Char(' ') + oneLine(arguments);
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Brimvale Monitor\n"
                                  "Comment=Brimvale - Daemon\n");
    text += QStringLiteral("Exec=") + exec + QLatin1Char('\n');
    if (!workingDirectory.isEmpty()) text += QStringLiteral("Path=") + oneLine(workingDirectory) + QLatin1Char('\n');
    if (!iconPath.isEmpty() && QFileInfo(iconPath).suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) == 0)
        text += QStringLiteral("Icon=") + oneLine(iconPath) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\nX-GNOME-Autostart-enabled=true\n");
    if (!MakePath(QFileInfo(linkPath).absolutePath(), 0777)) return false;
    QSaveFile f(linkPath);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(text.toUtf8());
    return f.commit();
}

void CreateStartupShortcut(const QString &programFolder) {
    Guarded("the autostart entry is a convenience: the monitor runs the same without it", [&] {
        const QString link = StartupShortcutPath();
        if (link.isEmpty()) return;
        const QFileInfo existing(link);
        // An entry already there stays as it is, whatever it starts.
        if (existing.exists() || existing.isSymLink()) return;
        const QString target = programFolder + QLatin1Char('/') + kMonitorProgramName;
        CreateShortcut(link, target, programFolder, QString(), target, 0, 7);
    });
}

void DeleteStartupShortcut() {
    Guarded("the autostart entry is a convenience: the monitor runs the same without it", [&] {
        const QString link = StartupShortcutPath();
        if (link.isEmpty()) return;
        const QFileInfo f(link);
        // Only an ordinary file (or a link) by that name is ours to remove.
        if (f.isSymLink() || f.isFile()) QFile::remove(link);
    });
}

} // namespace brv
