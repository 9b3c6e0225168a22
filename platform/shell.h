#pragma once
#include <QString>
#include <QUrl>

namespace brv {

// Opening documents, web addresses and folders with the user's programs,
// always through xdg-open with the target as one argument: no shell ever
// reads the text, so a name with blanks, quotes or ";" is just a name.

// True when xdg-open can be found on PATH.
bool FindDefaultBrowser();
// A web address as written ("https://..."), anything else as a local path.
QUrl TargetUrl(const QString &target);
// Opens a document or web address; does nothing without a browser. Every
// failure is ignored.
void ShellOpen(const QString &target);
// Opens a folder in the file manager when the path names something that
// exists (hidden names excepted); every failure is ignored.
void OpenFolder(const QString &path);

} // namespace brv
