#include "core/config_lines.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace brv {
namespace {
constexpr qsizetype kPieceBytes = 64 * 1024;
} // namespace

ConfigLineFile::ConfigLineFile(qsizetype maxLineBytes) : max_(std::max<qsizetype>(maxLineBytes, kKeptBytes)) {}

bool ConfigLineFile::open(const QString &path) {
    file_.setFileName(path);
    if (!file_.open(QIODevice::ReadOnly)) return false;
    char bom[3];
    const qint64 n = file_.read(bom, 3);
    const bool hasBom = n == 3 && bom[0] == '\xEF' && bom[1] == '\xBB' && bom[2] == '\xBF';
    textStart_ = hasBom ? 3 : 0;
    return rewind();
}

bool ConfigLineFile::seek(qint64 offset, qint64 number) {
    pos_ = end_ = 0;
    nextCr_ = nextLf_ = -1;
    bufferStart_ = offset;
    number_ = number - 1;
    return file_.seek(offset);
}

bool ConfigLineFile::fill() {
    bufferStart_ += end_;
    pos_ = end_ = 0;
    nextCr_ = nextLf_ = -1;
    if (buffer_.isEmpty()) {
        // Most configuration files are a few kilobytes: no need for a whole
        // piece's room for them.
        const qint64 size = file_.size();
        buffer_.resize(size > 0 && size < kPieceBytes ? qsizetype(size) + 1 : kPieceBytes);
    }
    const qint64 n = file_.read(buffer_.data(), buffer_.size());
    if (n < 0) throw std::runtime_error("read failed");
    end_ = static_cast<qsizetype>(n);
    return n > 0;
}

void ConfigLineFile::take(Line &line, const char *from, qsizetype count) const {
    if (count <= 0) return;
    line.Length += count;
    if (line.TooLong) return;
    if (line.Text.size() + count <= max_) {
        line.Text.append(from, count);
        return;
    }
    line.Text.append(from, std::min(count, kKeptBytes));
    line.Text.truncate(kKeptBytes);
    line.TooLong = true;
}

// The next CR or LF at or after pos_ (end_ when none). Each kind is looked
// for once per stretch of the piece, not once per line, so lines of one kind
// of end cost no second scan of the rest of the piece.
qsizetype ConfigLineFile::lineEndFrom(const char *data) {
    const auto find = [&](qsizetype &cached, char c) {
        if (cached < pos_) {
            const void *hit = std::memchr(data + pos_, c, static_cast<size_t>(end_ - pos_));
            cached = hit ? static_cast<const char *>(hit) - data : end_;
        }
        return cached;
    };
    return std::min(find(nextCr_, '\r'), find(nextLf_, '\n'));
}

bool ConfigLineFile::next(Line &line) {
    line.Text.resize(0); // keeps the room of the line before
    line.TooLong = false;
    line.Length = 0;
    line.Offset = bufferStart_ + pos_;
    bool any = false; // a byte of this line read
    for (;;) {
        if (pos_ == end_ && !fill()) break;
        const char *data = buffer_.constData();
        const qsizetype i = lineEndFrom(data);
        if (i > pos_) any = true;
        take(line, data + pos_, i - pos_);
        pos_ = i;
        if (i == end_) continue;
        ++pos_;
        if (data[i] == '\r') {
            // CR LF is one line end, even when the two fall into two pieces.
            if (pos_ == end_) fill();
            if (pos_ < end_ && buffer_.at(pos_) == '\n') ++pos_;
        }
        line.Number = ++number_;
        return true;
    }
    if (!any) return false;
    line.Number = ++number_;
    return true;
}

} // namespace brv
