#pragma once
#include <QByteArray>
#include <QFile>
#include <QString>

namespace brv {

// The lines of a configuration file as bytes, read through one bounded
// buffer. A line ends at CR, CR LF or LF; every other byte, NUL included, is
// part of its line. A line longer than the reader keeps is still exactly one
// line: it comes back marked TooLong with only its first bytes, and the line
// after it reads as usual, so no length or line-end style loses the rest of
// the file. A UTF-8 byte-order mark at the very start is not part of the text.
class ConfigLineFile {
public:
    static constexpr qsizetype kMaxLineBytes = qsizetype(1) << 20;
    // What a TooLong line keeps: enough to tell whether it begins a section,
    // plain or scrambled.
    static constexpr qsizetype kKeptBytes = 64;

    struct Line {
        QByteArray Text;     // the line without its end, or its first bytes when TooLong
        qint64 Offset = 0;   // where the line starts in the file
        qint64 Number = 0;   // counted from 1 at the place reading began
        qint64 Length = 0;   // of the whole line, in bytes
        bool TooLong = false;
    };

    explicit ConfigLineFile(qsizetype maxLineBytes = kMaxLineBytes);

    bool open(const QString &path);
    // Continues at a line start as next() reported it; number is that line's
    // Number.
    bool seek(qint64 offset, qint64 number);
    // Back to the first line.
    bool rewind() { return seek(textStart_, 1); }
    // False at the end of the file; throws std::runtime_error when the file
    // cannot be read.
    bool next(Line &line);

private:
    bool fill();
    qsizetype lineEndFrom(const char *data);
    void take(Line &line, const char *from, qsizetype count) const;

    QFile file_;
    QByteArray buffer_;
    qsizetype pos_ = 0;
    qsizetype end_ = 0;
    qint64 bufferStart_ = 0; // file offset of buffer_[0]
    qsizetype nextCr_ = -1;  // where the next CR / LF of the piece is, once looked for
    qsizetype nextLf_ = -1;
    qint64 number_ = 0;
    qint64 textStart_ = 0; // after a byte-order mark
    qsizetype max_;
};

} // namespace brv
