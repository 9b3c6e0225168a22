#include "engine/file_action.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "engine/file_in_use.h"
#include "common/file_key.h"
#include "engine/set_aside.h"

namespace brv {
namespace {


QString nameOf(const QString &path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

FileActionResult result(FileActionStatus status, int error = 0) {
    return error ? FileActionResult::Failure(error) : FileActionResult::Of(status);
}

void identitiesOf(FileRef &ref, const FoundFile *record) {
    if (!record) return;
    ref.Folder = record->Folder;
    ref.File = record->File;
}

// What every action checks before it touches anything: the folder and the
// file are the ones the reference names.
FileActionStatus notTheOne(FileRef &file) {
    if (file.Folder.Known() && !file.FolderIsKnown()) {
        struct stat st;
        FileKey now;
        if (StatKeyOf(file.FolderFd(), st, now) != 0 || !(now == file.Folder)) return FileActionStatus::FolderChanged;
    }
    if (file.File.Known() && !(file.SeenKey() == file.File)) return FileActionStatus::FileChanged;
    return FileActionStatus::Done;
}

bool writtenSinceCheck(const FileRef &file, const struct stat &now) {
    return file.MustBeUnchanged &&
           (now.st_size != file.CheckedSize || now.st_mtim.tv_sec != file.CheckedTime.tv_sec ||
            now.st_mtim.tv_nsec != file.CheckedTime.tv_nsec);
}

} // namespace

FileRef FileRef::ForPath(const QString &path, const FoundFile *record) {
    FileRef ref;
    ref.path_ = path;
    const QByteArray native = QFile::encodeName(path);
    ref.name_ = NamePart(native);
    if (!ref.name_.isEmpty() && !IsHiddenName(nameOf(path)))
        ref.owned_ = std::make_unique<Fd>(OpenActionFolder(FolderPart(native)));
    ref.folderFd_ = ref.owned_ ? ref.owned_->get() : -1;
    identitiesOf(ref, record);
    return ref;
}

FileRef FileRef::ForPath(const RoundFolders &round, const QString &path, const FoundFile *record) {
    if (record && (record->Folder.Known())) {
        const int held = round.Scanned(record->Folder.dev, record->Folder.ino);
        if (held >= 0 && !IsHiddenName(nameOf(path))) {
            FileRef ref = InFolder(held, NamePart(QFile::encodeName(path)), path, record);
            ref.folderKnown_ = !ref.name_.isEmpty();
            return ref;
        }
    }
    return ForPath(path, record);
}

FileRef FileRef::InFolder(int folderFd, const QByteArray &name, const QString &path, const FoundFile *record) {
    FileRef ref;
    ref.path_ = path;
    ref.name_ = name;
    ref.folderFd_ = folderFd;
    identitiesOf(ref, record);
    return ref;
}

bool FileRef::Present() {
    if (folderFd_ < 0 || name_.isEmpty() || IsHiddenName(nameOf(path_))) return false;
    return StatKeyAt(folderFd_, name_.constData(), AT_SYMLINK_NOFOLLOW, seen_, seenKey_) == 0 &&
           S_ISREG(seen_.st_mode);
}

FileActionResult DeleteFileAt(EngineContext &ctx, FileRef &file) {
    if (const FileActionStatus s = notTheOne(file); s != FileActionStatus::Done) return result(s);
    const int folder = file.FolderFd();
    const QByteArray &name = file.Name();
    const struct stat st = file.Seen();
    if (IsReadOnlyAt(folder, name.constData(), st.st_mode)) return result(FileActionStatus::ReadOnly);
    // Set aside first, so the test below and the removal see the one file:
    // nothing renamed onto the name, and nobody who opens it by name, can
    // come between them. unlinkat removes the name itself: a link put there
    // meanwhile is what goes, never the file it points at.
    QByteArray aside;
    if (SetAsideEntry(folder, name, aside) != 0) {
        // No hidden name to be had (see SetAsideEntry): tested and removed by
        // name, as close together as can be.
        if (FileInUseNow(ctx.Files, folder, name, st)) return result(FileActionStatus::InUse);
        struct stat now;
        if (::fstatat(folder, name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameIdentity(now, st) ||
            writtenSinceCheck(file, now))
            return result(FileActionStatus::FileChanged);
        if (::unlinkat(folder, name.constData(), 0) != 0) return result(FileActionStatus::Failed, errno);
        ForgetLooks(ctx.Files, st);
        return result(FileActionStatus::Done);
    }
    const auto giveUp = [&](FileActionStatus why, int error = 0) {
        const QString &path = file.Path();
        PutBackAndSay(ctx, folder, aside, path.left(path.lastIndexOf(QLatin1Char('/')) + 1), file.DsIndex,
                      AsideFor::Delete);
        return result(why, error);
    };
    struct stat a;
    if (::fstatat(folder, aside.constData(), &a, AT_SYMLINK_NOFOLLOW) != 0 || !SameIdentity(a, st))
        return giveUp(FileActionStatus::FileChanged);
    if (FileInUseNow(ctx.Files, folder, aside, a)) return giveUp(FileActionStatus::InUse);
    // Asked after the in-use test: once nobody holds the set-aside file,
    // nobody can add to it any more, so what it holds now is final.
    if (::fstatat(folder, aside.constData(), &a, AT_SYMLINK_NOFOLLOW) != 0 || writtenSinceCheck(file, a))
        return giveUp(FileActionStatus::FileChanged);
    if (::unlinkat(folder, aside.constData(), 0) != 0) return giveUp(FileActionStatus::Failed, errno);
    ForgetLooks(ctx.Files, st);
    return result(FileActionStatus::Done);
}

namespace {

// The move itself, onto tgtName in the open folder tgtDir (-1: the target
// folder could not be opened).
FileActionResult moveFileAt(EngineContext &ctx, FileRef &file, int tgtDir, int tgtDirError, const QByteArray &tgtName,
                            bool targetSeenMissing) {
    if (const FileActionStatus s = notTheOne(file); s != FileActionStatus::Done) return result(s);
    if (tgtDir < 0) return FileActionResult::Failure(tgtDirError, QStringLiteral("opening the target folder"));
    const struct stat st = file.Seen();
    return MoveSeenEntry(ctx, file.FolderFd(), file.Name(), &st, tgtDir, tgtName, targetSeenMissing);
}

} // namespace

namespace {

// The target folder of a move: the round's descriptor of it (opened the
// first time the round moves a file there), or, outside a round, its own.
class TargetFolder {
public:
    TargetFolder(RoundFolders &round, const QByteArray &folder) : round_(round), folder_(folder) { open(); }
    void open() {
        fd_ = round_.Target(folder_);
        error_ = errno;
        if (fd_ < 0 && error_ == 0) {
            owned_.reset(OpenActionFolder(folder_));
            fd_ = owned_.get();
            error_ = errno;
        }
    }
    // A move that failed: the next one looks at the folder again.
    void failed() {
        if (!owned_.ok()) round_.ForgetTarget(folder_);
    }
    int fd() const { return fd_; }
    int error() const { return error_; }

private:
    RoundFolders &round_;
    QByteArray folder_;
    Fd owned_;
    int fd_ = -1;
    int error_ = 0;
};

} // namespace

FileActionResult MoveFileTo(EngineContext &ctx, FileRef &file, const MoveTarget &target) {
    const QByteArray path = QFile::encodeName(target.Path);
    const QByteArray folder = FolderPart(path);
    const QByteArray name = NamePart(path);
    // A folder that opens exists: only a missing one needs making, and a
    // missing folder holds no target.
    TargetFolder tgtDir(ctx.Folders, folder);
    bool targetMissing = tgtDir.fd() < 0;
    if (tgtDir.fd() >= 0 && !name.isEmpty()) {
        struct stat t;
        if (::fstatat(tgtDir.fd(), name.constData(), &t, AT_SYMLINK_NOFOLLOW) != 0) {
            targetMissing = errno == ENOENT;
        } else if (S_ISREG(t.st_mode) && !IsHiddenName(QFile::decodeName(name)) &&
                   IsReadOnlyAt(tgtDir.fd(), name.constData(), t.st_mode)) {
            // It stays in place until the new file takes its name, so only
            // one the daemon could have deleted may go (a hidden name is
            // the daemon's own business, as it always was).
            return result(FileActionStatus::ReadOnly);
        }
    }
    const bool folderMissing = tgtDir.fd() < 0;
    if (target.BeforeMove) target.BeforeMove(folderMissing);
    if (folderMissing) tgtDir.open();
    FileActionResult r = moveFileAt(ctx, file, tgtDir.fd(), tgtDir.error(), name, targetMissing);
    if (!r.Ok()) tgtDir.failed();
    return r;
}

} // namespace brv
