#include "engine/own_step.h"

#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_helpers.h"

namespace brv {

OwnStepResult::OwnStepResult(EngineContext &ctx) : ctx_(ctx) {
    const DaemonState &s = ctx.state;
    if (!s.ValidIndex(s.CurrentDirsifter)) return;
    const Dirsifter &d = s.Dirsifters.at(s.CurrentDirsifter);
    const qsizetype live = std::min<qsizetype>(d.FoundFileCount, d.FoundFiles.size());
    if (d.CurrentFile < 0 || d.CurrentFile >= live) return;
    const FoundFile &f = d.FoundFiles.at(d.CurrentFile);
    // A record that did not come from a scan has no identity to move.
    if (f.FileDevice == 0 && f.FileInode == 0) return;
    if (f.FolderDevice == 0 && f.FolderInode == 0) return;
    armed_ = true;
    generation_ = s.Generation;
    ds_ = s.CurrentDirsifter;
    file_ = d.CurrentFile;
    path_ = f.FullPath;
    device_ = f.FileDevice;
    inode_ = f.FileInode;
}

void OwnStepResult::Take(const QString &step) {
    if (!armed_) return;
    armed_ = false;
    DaemonState &s = ctx_.state;
    // The step may have let events run: the record must still be the one
    // the step ran for, as it was.
    if (s.Generation != generation_ || !s.ValidIndex(ds_)) return;
    Dirsifter &d = s.Dirsifters[ds_];
    if (file_ >= std::min<qsizetype>(d.FoundFileCount, d.FoundFiles.size())) return;
    // Read through at(): a walk keeps its own share of this queue, and a
    // write would copy the whole list, so only a replaced file pays for it.
    const FoundFile &f = d.FoundFiles.at(file_);
    if (f.FullPath != path_ || f.FileDevice != device_ || f.FileInode != inode_) return;

    const QByteArray native = QFile::encodeName(path_);
    const QByteArray name = NamePart(native);
    if (name.isEmpty()) return;
    // The folder as the path leads to it now, which must be the one listed:
    // a folder swapped for a link makes this some other folder's file.
    const Fd folder(::open(FolderPart(native).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat fs, st;
    if (!folder.ok() || ::fstat(folder.get(), &fs) != 0 || static_cast<std::uint64_t>(fs.st_dev) != f.FolderDevice ||
        static_cast<std::uint64_t>(fs.st_ino) != f.FolderInode)
        return;
    if (::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
    const auto dev = static_cast<std::uint64_t>(st.st_dev);
    const auto ino = static_cast<std::uint64_t>(st.st_ino);
    if (dev == device_ && ino == inode_) return;
    FoundFile &mine = d.FoundFiles[file_];
    mine.FileDevice = dev;
    mine.FileInode = ino;
    ctx_.LogDirsifter(QStringLiteral("WARNING: ") + step + QStringLiteral(" replaced the file [") + path_ +
                          QStringLiteral("]; the script goes on with the new file"),
                      1, ds_);
}

} // namespace brv
