#pragma once
// The monitor's start-up entry: an XDG autostart entry in the user's
// autostart folder, so a monitor set to connect by itself also starts
// when the user logs on.
#include <QString>
#include <QStringList>

namespace brv {

inline const QString kStartupShortcutName = QStringLiteral("Brimvale Monitor.desktop");
inline const QString kMonitorProgramName = QStringLiteral("BrimvaleMon");
// An entry has no show command of its own: the program's argument carries
// it. With it the monitor comes up minimised and does not take the focus.
inline const QString kStartMinimizedArgument = QStringLiteral("-minimized");

// Whether a command line (the program's own arguments, without its name)
// asks for a minimised start without focus.
bool StartsMinimized(const QStringList &arguments);

// $XDG_CONFIG_HOME/autostart, else ~/.config/autostart; false when
// neither can be named (path then stays as it was).
bool GetSpecialFolderPath(QString &path);
// Writes a desktop entry that starts targetPath (no arguments unless
// given) in workingDirectory; a minimising show command (2, 6 or 7) starts
// it minimised without focus. False for an empty link path or target, or
// when the file cannot be written.
bool CreateShortcut(const QString &linkPath, const QString &targetPath, const QString &workingDirectory,
                    const QString &arguments, const QString &iconPath, int iconIndex, int showCommand);
// The entry for this program's folder + "/BrimvaleMon", written only when no
// entry exists yet. Every failure is silent.
void CreateStartupShortcut(const QString &programFolder);
// Removes the entry when it exists. Every failure is silent.
void DeleteStartupShortcut();
// The entry's full path ("" when the folder cannot be named).
QString StartupShortcutPath();
// A path as one argument of an Exec line: quoted, with the characters the
// format reserves escaped.
QString QuoteExecArgument(const QString &path);

} // namespace brv
