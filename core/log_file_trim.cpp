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

namespace brv {
namespace {

int writeCopy(const LogTrimOps &ops, int fd, const char *data, qsizetype size) {
    if (ops.WriteCopy) return ops.WriteCopy(fd, data, size);
    return WriteAll(fd, data, static_cast<size_t>(size));
}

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
    // system can, so nothing needs to move: the lines from the last block
    // boundary on are blanked first, so what stays in front is one blank
    // line and never part of one.
    Result dropBlocks(qsizetype from) {
        struct stat st;
        if (::fstat(fd_, &st) != 0 || st.st_blksize <= 0) return Result::Unsupported;
        const qsizetype block = st.st_blksize;
        const qsizetype whole = from / block * block;
        if (whole <= 0) return Result::Unsupported;
        const qsizetype lineStart = content_.lastIndexOf('\n', whole - 1) + 1;
        const qsizetype lineEnd = lineEndBefore(content_, from);
        if (!blank(lineStart, from, lineEnd) || !step()) return Result::Failed;
        const int error = ops_.DropFrontBlocks ? ops_.DropFrontBlocks(fd_, whole)
                                               : (::fallocate(fd_, FALLOC_FL_COLLAPSE_RANGE, 0, whole) == 0 ? 0 : errno);
        if (error != 0) return Result::Unsupported;
        std::fill(content_.begin() + lineStart, content_.begin() + (from - lineEnd), ' ');
        content_.remove(0, whole);
        return Result::Done;
    }

    // Moves the lines after `from` to the front, one at a time, through the
    // gap the blanked dropped lines leave: a line is written into the gap
    // and only then is its old place blanked, so a kill between the two
    // leaves it twice, never missing. The gap stays one blank line: its old
    // line end goes with each blanking. A line longer than the gap is
    // blanked first (it would overwrite itself), so there a kill costs that
    // line. The length goes last, once the gap has reached the end.
    bool moveForward(qsizetype from) {
        if (!blank(0, from, lineEndBefore(content_, from))) return false;
        const qsizetype size = content_.size();
        const char *data = content_.constData();
        for (qsizetype at = from; at < size;) {
            const char *nl = static_cast<const char *>(std::memchr(data + at, '\n', static_cast<size_t>(size - at)));
            const qsizetype next = nl ? nl - data + 1 : size;
            const qsizetype length = next - at;
            const qsizetype to = at - from;
            const qsizetype gapEnd = at - lineEndBefore(content_, at);
            const qsizetype lineEnd = lineEndBefore(content_, next);
            const bool moved = length <= from
                                   ? write(data + at, length, to) && blank(std::max(to + length, gapEnd), next, lineEnd)
                                   : blank(std::max(to, gapEnd), next, lineEnd) && write(data + at, length, to);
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
    bool blank(qsizetype from, qsizetype to, qsizetype lineEnd) {
        const qsizetype count = to - lineEnd - from;
        if (count <= 0) return true;
        if (spaces_.size() < count) spaces_ = QByteArray(count, ' ');
        return step() && WriteAllAt(fd_, spaces_.constData(), static_cast<size_t>(count), from) == 0;
    }

    int fd_;
    QByteArray &content_;
    const LogTrimOps &ops_;
    QByteArray spaces_;
};

} // namespace

QByteArray TrimTemporaryPath(const QByteArray &native, long nameMax) {
    const QByteArray name = NamePart(native);
    const QByteArray folder = native.left(native.size() - name.size());
    if (nameMax <= 0) {
        nameMax = ::pathconf(folder.isEmpty() ? "." : folder.constData(), _PC_NAME_MAX);
        if (nameMax <= 0) nameMax = NAME_MAX;
    }
    if (name.size() + 4 <= nameMax) return native + "_tmp";
    const QByteArray tag =
        "~" + QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex().left(16) + "_tmp";
    qsizetype keep = std::max<qsizetype>(0, nameMax - tag.size());
    // Never half a character of the name.
    while (keep > 0 && (static_cast<unsigned char>(name.at(keep)) & 0xC0) == 0x80) --keep;
    return folder + name.left(keep) + tag;
}

int ReplaceByTemporary(const QByteArray &native, const char *data, qsizetype size, const LogTrimOps &ops) {
    const QByteArray tmp = TrimTemporaryPath(native);
    if (::unlink(tmp.constData()) != 0 && errno != ENOENT) return -1;
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    int error = writeCopy(ops, fd, data, size);
    if (error == 0 && ::rename(tmp.constData(), native.constData()) != 0) error = errno;
    if (error != 0) {
        // On a full disk the temporary holds the last free pages, and every
        // later line would be lost to it.
        ::close(fd);
        ::unlink(tmp.constData());
        errno = error;
        return -1;
    }
    return fd;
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
