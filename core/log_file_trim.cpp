#include "core/log_file_trim.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/falloc.h>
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

// One cut in place, step by step; every step leaves whole lines.
class FrontCut {
public:
    FrontCut(int fd, QByteArray &content, const LogTrimOps &ops) : fd_(fd), content_(content), ops_(ops) {}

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
    // gap's blanks behind it, in one write, so the file holds it whole before
    // that write and after it. The length goes last, once the gap has
    // reached the end.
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
                moved = write(scratch_.constData(), scratch_.size(), to);
            }
            if (!moved) return false;
            at = next;
        }
        if (!step() || ::ftruncate(fd_, size - from) != 0) return false;
        content_.remove(0, from);
        return true;
    }

private:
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

QByteArray TrimTemporaryName(const QByteArray &name, long nameMax) {
    if (nameMax <= 0) nameMax = NAME_MAX;
    if (name.size() + 4 <= nameMax) return name + "_tmp";
    const QByteArray tag =
        "~" + QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex().left(16) + "_tmp";
    qsizetype keep = std::max<qsizetype>(0, nameMax - tag.size());
    // Never half a character of the name.
    while (keep > 0 && (static_cast<unsigned char>(name.at(keep)) & 0xC0) == 0x80) --keep;
    return name.left(keep) + tag;
}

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

bool CutLogFileFront(int fd, QByteArray &content, qsizetype from, const LogTrimOps &ops) {
    if (from <= 0 || from >= content.size() || !content.endsWith('\n') || content.at(from - 1) != '\n') return false;
    // Written at offsets: a descriptor opened for appending would add
    // everything at the end instead.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ((flags & O_APPEND) && ::fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0)) return false;
    FrontCut cut(fd, content, ops);
    const FrontCut::Result dropped = cut.dropBlocks(from);
    const bool done =
        dropped == FrontCut::Result::Done || (dropped == FrontCut::Result::Unsupported && cut.moveForward(from));
    if (flags & O_APPEND) (void)::fcntl(fd, F_SETFL, flags);
    return done;
}

} // namespace brv
