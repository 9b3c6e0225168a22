#include "core/log_file_trim.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/falloc.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "common/safe_file.h"

namespace brv {
namespace {

// The bytes of the line end that closes the text before `end` ("\r\n" or "\n").
qsizetype lineEndBefore(const QByteArray &content, qsizetype end) {
    if (end < 1 || content.at(end - 1) != '\n') return 0;
    return end >= 2 && content.at(end - 2) == '\r' ? 2 : 1;
}

// What the copy of a line being moved over itself starts with: the
// identity of the log file, where the bytes go and how many follow.
constexpr char kCutCopyTag[] = "brimvale-cut";

QByteArray cutCopyHeader(const struct stat &log, qsizetype at, qsizetype size) {
    return QByteArray(kCutCopyTag) + ' ' + QByteArray::number(quint64(log.st_dev)) + ' ' +
           QByteArray::number(quint64(log.st_ino)) + ' ' + QByteArray::number(at) + ' ' + QByteArray::number(size) + '\n';
}

QByteArray cutCopyName(const CutPlace &place) {
    return CutCopyName(place.name, ::fpathconf(place.folder, _PC_NAME_MAX));
}

// Writes at offsets: a descriptor opened for appending would add
// everything at the end instead. The append flag comes back when this ends.
class OffsetWrites {
public:
    explicit OffsetWrites(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL)) {
        ok_ = flags_ >= 0 && (!(flags_ & O_APPEND) || ::fcntl(fd, F_SETFL, flags_ & ~O_APPEND) == 0);
    }
    ~OffsetWrites() {
        if (ok_ && (flags_ & O_APPEND)) (void)::fcntl(fd_, F_SETFL, flags_);
    }
    bool ok() const { return ok_; }

private:
    int fd_;
    int flags_;
    bool ok_ = false;
};

// One cut in place, step by step; every step leaves whole lines.
class FrontCut {
public:
    FrontCut(int fd, QByteArray &content, const LogTrimOps &ops, const CutPlace &place)
        : fd_(fd), content_(content), ops_(ops), place_(place) {}

    enum class Result { Done, Unsupported, Failed };

    // Drops whole blocks of the dropped part at the front where the file
    // system can, so nothing needs to move.
    Result dropBlocks(qsizetype from) {
        struct stat st;
        if (::fstat(fd_, &st) != 0 || st.st_blksize <= 0) return Result::Unsupported;
        const BlockDropPlan plan = PlanBlockDrop(content_, from, st.st_blksize);
        if (plan.drop <= 0) return Result::Unsupported;
        if (!blankRange(plan.blankFrom, plan.blankTo) || !step()) return Result::Failed;
        const int error = ops_.DropFrontBlocks ? ops_.DropFrontBlocks(fd_, plan.drop)
                                               : (::fallocate(fd_, FALLOC_FL_COLLAPSE_RANGE, 0, plan.drop) == 0 ? 0 : errno);
        if (error != 0) return Result::Unsupported;
        std::fill(content_.begin() + plan.blankFrom, content_.begin() + plan.blankTo, ' ');
        content_.remove(0, plan.drop);
        return Result::Done;
    }

    // Moves the lines after `from` to the front, one at a time, through the
    // gap the blanked dropped lines leave: a line is written into the gap
    // and only then is its old place blanked, so a kill between the two
    // leaves it twice, never missing. The gap stays one blank line: its old
    // line end goes with each blanking. A line longer than the gap would
    // overwrite itself there: it goes to its new place together with the
    // gap's blanks behind it, in one write, with a whole copy of it kept
    // beside the file until the write is done. The length goes last, once
    // the gap has reached the end.
    bool moveForward(qsizetype from) {
        if (!blank(0, from, lineEndBefore(content_, from))) return false;
        const qsizetype size = content_.size();
        const char *data = content_.constData();
        for (qsizetype at = from; at < size;) {
            const char *nl = static_cast<const char *>(std::memchr(data + at, '\n', static_cast<size_t>(size - at)));
            const qsizetype next = nl ? nl - data + 1 : size;
            const qsizetype length = next - at;
            const qsizetype to = at - from;
            const qsizetype lineEnd = lineEndBefore(content_, next);
            bool moved;
            if (length <= from) {
                const qsizetype gapEnd = at - lineEndBefore(content_, at);
                moved = write(data + at, length, to) && blank(std::max(to + length, gapEnd), next, lineEnd);
            } else {
                // The old line's own line end stays as the gap's.
                scratch_.resize(std::max(length, next - lineEnd - to));
                std::memcpy(scratch_.data(), data + at, static_cast<size_t>(length));
                std::fill(scratch_.begin() + length, scratch_.end(), ' ');
                moved = writeKeepingCopy(scratch_.constData(), scratch_.size(), to);
            }
            if (!moved) return false;
            at = next;
        }
        if (!step() || ::ftruncate(fd_, size - from) != 0) return false;
        content_.remove(0, from);
        return true;
    }

private:
    // A write over the bytes it moves: the kernel stops a large write
    // between pages when the daemon is killed, which would leave the line's
    // head followed by its shifted tail and no whole copy anywhere. The copy
    // is written first and goes once the line is in place; one left by a
    // kill or a failed write is put back by FinishInterruptedCut. Where the
    // disk has no room even for that copy the line is moved without one
    // (the README says what a kill then costs): a full disk needs the cut
    // most. Any other failure stops the cut before the line is touched.
    bool writeKeepingCopy(const char *data, qsizetype size, qsizetype at) {
        struct stat st;
        if (place_.folder < 0 || ::fstat(fd_, &st) != 0 || !step()) return false;
        // Made at its own name (nothing may have it: a copy not yet put
        // back stops the cut), so a kill leaves nothing else behind.
        const QByteArray name = cutCopyName(place_);
        std::optional<PendingReplace> copy(std::in_place, place_.folder, name, PendingReplace::InPlace{});
        int error = copy->ok() ? 0 : copy->error();
        if (error == 0) {
            const QByteArray header = cutCopyHeader(st, at, size);
            error = copy->Write(header.constData(), header.size());
            if (error == 0) error = copy->Write(data, size);
        }
        CommitOptions options;
        options.syncFolder = false; // a kill, not a crash, is what it is for
        if (error == 0) error = copy->Commit(name, CommitMode::Replace, options);
        if (error != 0) {
            if (!NoRoomForCopy(error)) return false;
            copy.reset(); // what part of it was written goes before the line moves
        }
        const bool moved = write(data, size, at);
        // After a failed write the copy stays, for FinishInterruptedCut.
        if (moved && copy) ::unlinkat(place_.folder, name.constData(), 0);
        return moved;
    }
    bool step() { return !ops_.CutStep || ops_.CutStep(); }
    bool write(const char *data, qsizetype size, qsizetype at) {
        return step() && WriteAllAt(fd_, data, static_cast<size_t>(size), at) == 0;
    }
    // Blanks [from, to) of the file into one line of blanks that keeps the
    // line end (lineEnd bytes) of the text at `to`: a line nobody wrote, but
    // never part of one. One write, so no kill leaves it half blanked.
    bool blank(qsizetype from, qsizetype to, qsizetype lineEnd) { return blankRange(from, to - lineEnd); }
    // Blanks the bytes [from, to) in one write.
    bool blankRange(qsizetype from, qsizetype to) {
        const qsizetype count = to - from;
        if (count <= 0) return true;
        if (spaces_.size() < count) spaces_ = QByteArray(count, ' ');
        return step() && WriteAllAt(fd_, spaces_.constData(), static_cast<size_t>(count), from) == 0;
    }

    int fd_;
    QByteArray &content_;
    const LogTrimOps &ops_;
    const CutPlace &place_;
    QByteArray spaces_;
    QByteArray scratch_;
};

} // namespace

BlockDropPlan PlanBlockDrop(const QByteArray &content, qsizetype from, qsizetype block) {
    BlockDropPlan plan;
    if (block <= 0 || from <= 0 || from > content.size()) return plan;
    const qsizetype whole = from / block * block;
    if (whole <= 0) return plan;
    plan.drop = whole;
    // The line that the first byte left by the drop falls in, up to the
    // line end before the kept lines: blank, so the front left is never part
    // of a line. Where the cut falls on a block boundary that byte starts the
    // first kept line and nothing is blanked.
    const qsizetype lineStart = content.lastIndexOf('\n', whole - 1) + 1;
    plan.blankFrom = lineStart;
    plan.blankTo = std::max(lineStart, from - lineEndBefore(content, from));
    return plan;
}

namespace {

// name + suffix, or where that is longer than a name may be, as much of
// name as fits, "~", sixteen hex digits that tell name apart, and suffix.
QByteArray besideName(const QByteArray &name, long nameMax, const QByteArray &suffix) {
    if (nameMax <= 0) nameMax = NAME_MAX;
    if (name.size() + suffix.size() <= nameMax) return name + suffix;
    const QByteArray tag = "~" + QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex().left(16) + suffix;
    qsizetype keep = std::max<qsizetype>(0, nameMax - tag.size());
    // Never half a character of the name.
    while (keep > 0 && (static_cast<unsigned char>(name.at(keep)) & 0xC0) == 0x80) --keep;
    return name.left(keep) + tag;
}

} // namespace

QByteArray TrimTemporaryName(const QByteArray &name, long nameMax) { return besideName(name, nameMax, "_tmp"); }

QByteArray CutCopyName(const QByteArray &name, long nameMax) { return besideName(name, nameMax, "_cut"); }

QByteArray TrimTemporaryPath(const QByteArray &native, long nameMax) {
    const QByteArray name = NamePart(native);
    const QByteArray folder = native.left(native.size() - name.size());
    if (nameMax <= 0) nameMax = ::pathconf(folder.isEmpty() ? "." : folder.constData(), _PC_NAME_MAX);
    return folder + TrimTemporaryName(name, nameMax);
}

int ReplaceByTemporary(int dirFd, const QByteArray &name, const char *data, qsizetype size,
                       const struct stat &log, const LogTrimOps &ops) {
    ReplaceRequest request;
    request.naming.fixed = TrimTemporaryName(name, ::fpathconf(dirFd, _PC_NAME_MAX));
    request.mode = log.st_mode & 07777;
    request.owner = PendingReplace::Owner{log.st_uid, log.st_gid};
    // A log's rewrite is not worth a wait for the disk: a crash loses at
    // most the trim, and the lines are written without a flush anyway.
    request.sync = false;
    request.syncFolder = false;
    if (ops.WriteCopy) request.write = ops.WriteCopy;
    // On a full disk a temporary left behind would hold the last free pages,
    // and every later line would be lost to it: the replace removes it.
    ReplaceResult result = ReplaceFileAt(dirFd, name, data, size, request, true);
    if (result.error != 0) {
        errno = result.error;
        return -1;
    }
    return result.fd.release();
}

bool NoRoomForCopy(int error) { return error == ENOSPC || error == EDQUOT; }

bool CutLogFileFront(int fd, QByteArray &content, qsizetype from, const LogTrimOps &ops, const CutPlace &place) {
    if (from <= 0 || from >= content.size() || !content.endsWith('\n') || content.at(from - 1) != '\n') return false;
    const OffsetWrites offsets(fd);
    if (!offsets.ok()) return false;
    FrontCut cut(fd, content, ops, place);
    const FrontCut::Result dropped = cut.dropBlocks(from);
    return dropped == FrontCut::Result::Done || (dropped == FrontCut::Result::Unsupported && cut.moveForward(from));
}

void FinishInterruptedCut(int fd, const CutPlace &place) {
    if (place.folder < 0) return;
    const QByteArray name = cutCopyName(place);
    OpenChecks checks;
    checks.singleLink = true;
    const OpenedFile opened = OpenOrdinaryAt(place.folder, name.constData(), checks);
    if (opened.refusal == OpenRefusal::Missing) return;
    bool keep = false;
    struct stat copy, log;
    // Only a copy this daemon wrote (its own, owner-only, of this very
    // file) is ever written into the log: the log folder may be one others
    // write to.
    if (opened.refusal == OpenRefusal::None && ::fstat(opened.fd.get(), &copy) == 0 && ::fstat(fd, &log) == 0 &&
        copy.st_uid == ::geteuid() && (copy.st_mode & 077) == 0) {
        QByteArray head(160, '\0');
        const ssize_t n = ::pread(opened.fd.get(), head.data(), head.size(), 0);
        const qsizetype end = n > 0 ? head.left(n).indexOf('\n') : -1;
        const QList<QByteArray> fields = end > 0 ? head.left(end).split(' ') : QList<QByteArray>();
        bool ok = fields.size() == 5 && fields.at(0) == kCutCopyTag;
        const quint64 dev = ok ? fields.at(1).toULongLong(&ok) : 0;
        const quint64 ino = ok ? fields.at(2).toULongLong(&ok) : 0;
        const qsizetype at = ok ? fields.at(3).toLongLong(&ok) : 0;
        const qsizetype size = ok ? fields.at(4).toLongLong(&ok) : 0;
        // Whole, of this file, and inside it (a kill never shortens the file).
        if (ok && dev == quint64(log.st_dev) && ino == quint64(log.st_ino) && at >= 0 && size > 0 &&
            at + size <= log.st_size && copy.st_size == end + 1 + size) {
            QByteArray bytes(size, Qt::Uninitialized);
            const OffsetWrites offsets(fd);
            keep = !(ReadAllAt(opened.fd.get(), bytes.data(), size_t(size), end + 1) == 0 && offsets.ok() &&
                     WriteAllAt(fd, bytes.constData(), size_t(size), at) == 0);
        }
    }
    // Kept only while it may still be needed: the line is not yet back.
    if (!keep && opened.refusal != OpenRefusal::NotOrdinary) ::unlinkat(place.folder, name.constData(), 0);
}

} // namespace brv
