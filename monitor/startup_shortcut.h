#pragma once
// The monitor's start-up entry: an XDG autostart entry in the user's
// autostart folder, so a monitor set to connect by itself also starts
// when the user logs on.
#include <QString>

namespace brv {

inline const QString kStartupShortcutName = QStringLiteral("Brimvale Monitor.desktop");
inline const QString kMonitorProgramName = QStringLiteral("BrimvaleMon");

// $XDG_CONFIG_HOME/autostart, else ~/.config/autostart; false when
// neither can be named (path then stays as it was).
bool GetSpecialFolderPath(QString &path);
// Writes a desktop entry that starts targetPath (no arguments unless
// given) in workingDirectory; false for an empty link path or target, or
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
