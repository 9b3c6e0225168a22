/*
 * Opens documents, addresses and folders in the user's desktop programs. Both entry points check
 * their target, turn it into a URL and pass it to openUrl, which tries Qt first and falls back to
 * a detached xdg-open. Neither returns a result to its caller.
 */
#include "platform/shell.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include "common/file_helpers.h"
#include "common/guard.h"

namespace brv {
namespace {

QString xdgOpen() { return QStandardPaths::findExecutable(QStringLiteral("xdg-open")); }

// Qt's own opener where the platform has one; headless platforms (offscreen,
// minimal) have none, so xdg-open is started directly there, detached.
void openUrl(const QUrl &url) {
    // Without a GUI application the name stays empty and Qt's opener is skipped.
    const QString platform = qGuiApp ? QGuiApplication::platformName() : QString();
    const bool qtCanOpen = qGuiApp && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
    if (qtCanOpen && QDesktopServices::openUrl(url)) return;
    const QString program = xdgOpen();
    if (program.isEmpty()) return;
    QProcess::startDetached(program, {url.toString(QUrl::FullyEncoded)});
}

} // namespace

bool FindDefaultBrowser() { return !xdgOpen().isEmpty(); }

QUrl TargetUrl(const QString &target) {
    // At least two characters must precede the colon, so "mailto:x" is an address while "C:x"
    // becomes a local path.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    if (scheme.match(target).hasMatch() && !target.startsWith(QLatin1Char('/'))) {
        const QUrl url(target);
        if (url.isValid()) return url;
    }
    // Relative paths are resolved against the current directory, as a file URL needs an absolute
    // one.
    return QUrl::fromLocalFile(QFileInfo(target).absoluteFilePath());
}

void ShellOpen(const QString &target) {
    Guarded("a document or address that cannot be opened simply is not; nothing waits for it", [&] {
        if (target.isEmpty() || !FindDefaultBrowser()) return;
        openUrl(TargetUrl(target));
    });
}

void OpenFolder(const QString &path) {
    Guarded("a folder that cannot be shown simply is not; nothing waits for it", [&] {
        if (path.isEmpty()) return;
        const QFileInfo info(path);
        if (!info.exists() || IsHiddenName(info.fileName())) return;
        openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
    });
}

} // namespace brv
