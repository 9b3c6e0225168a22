#pragma once
// A plug-in library taken from the very file that was judged: opened once
// without following a link at its name, judged as that open file (an
// ordinary file nobody but root and the daemon's user can change, in
// folders only they can change), tried first in a program of its own, and
// loaded through that same descriptor, so nothing swapped in at its name
// meanwhile is ever run.
#include <QByteArray>
#include <QString>

#include "common/file_helpers.h"

namespace brv {

class ToolboxFactory;

// Why nobody but root and this process's user may change what the folder
// open at dirFd holds, nor swap it or a folder above it for another; empty
// when nobody can. Each folder up to the root must be theirs and writable by
// nobody else; above the first, a sticky folder others write to (/tmp) is
// fine, since there nobody renames or removes what is not theirs.
QString UntrustedFolderReason(int dirFd);

struct PluginFile {
    Fd fd;           // open for reading; not ok when refused
    QString refusal; // why it was refused, as the words of a line
};

// Opens the library `name` in the folder open at folderFd. A link there is
// followed once, to its target, whose folder is judged as the Plugins
// folder is; a link to a link, a FIFO, a device or another user's file, or
// one others may write, is refused with its reason.
PluginFile OpenPluginFile(int folderFd, const QByteArray &name);

// Loads the library open at fd through that descriptor (never by name) and
// returns its factory; null with why set when it is no plug-in of ours.
// The library stays loaded for the program's life.
ToolboxFactory *LoadPluginFromFd(int fd, QString &why);

// The program that tries a library before the daemon loads it: beside the
// daemon's own executable.
QString PluginProbeProgram();

// Exit codes of the probe program (anything else, a signal included, is a
// library that killed it).
enum PluginProbeExit { kProbeLoaded = 0, kProbeUsage = 64, kProbeNotAPlugin = 65 };

} // namespace brv
