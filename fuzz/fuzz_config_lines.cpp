// The configuration's line reader on files of any shape: long lines (beyond
// the reader's limit), NUL bytes, CR-only, LF-only and mixed line ends, a
// byte-order mark. Each file is read twice: by ConfigLineFile, whose lines
// must be exactly those of a plain in-memory split, and by a load, whose
// section listing must hold every header line of that split.
//
// Byte 0: bits 0 and 4-7 all set the real line limit (1 MiB; 0xFF k b below
// stands for the byte b repeated (k + 1) * 4096 times, so a few bytes of
// input make a line of a megabyte), else a small limit of 64 + 16 * byte 1
// for the reader and the load alike (0xFF k b then repeats b (k + 1) * 16
// times: the same paths, far cheaper, so most runs take them); bits 1-2 every
// LF of the rest becomes LF, CR, CR LF or stays; bit 3 a byte-order mark
// first. From byte 2 on: the file.
#include <QList>
#include <algorithm>

#include "common/file_text.h"
#include "core/config_lines.h"
#include "fuzz_config.h"

using namespace brv;

namespace {

// The file the input stands for, at most maxBytes long.
QByteArray expand(const uint8_t *data, size_t size, int lineEnds, qsizetype unit, qsizetype maxBytes) {
    QByteArray out;
    for (size_t i = 0; i < size && out.size() < maxBytes; ++i) {
        const char c = static_cast<char>(data[i]);
        if (data[i] == 0xFF && i + 2 < size) {
            const qsizetype run = std::min(qsizetype(data[i + 1] + 1) * unit, maxBytes - out.size());
            out.append(run, static_cast<char>(data[i + 2]));
            i += 2;
        } else if (c == '\n' && lineEnds == 1) {
            out.append('\r');
        } else if (c == '\n' && lineEnds == 2) {
            out.append("\r\n");
        } else {
            out.append(c);
        }
    }
    return out;
}

// The lines of the file the plain way: every CR LF and every CR made an LF,
// then split at LF (a last line end starts no line of its own).
QList<QByteArray> split(const QByteArray &file, qsizetype start) {
    QByteArray text = file.mid(start);
    text.replace("\r\n", "\n").replace('\r', '\n');
    if (text.isEmpty()) return {};
    QList<QByteArray> lines = text.split('\n');
    if (text.endsWith('\n')) lines.removeLast();
    return lines;
}

void checkLineReader(const QByteArray &bytes, qsizetype start, const QList<QByteArray> &expected, qsizetype max) {
    ConfigLineFile file(max);
    if (!file.open(fuzz::ConfigPath())) __builtin_trap();
    const qsizetype limit = std::max(max, ConfigLineFile::kKeptBytes);
    ConfigLineFile::Line line;
    qsizetype n = 0;
    qint64 offset = start;
    while (file.next(line)) {
        if (n >= expected.size()) __builtin_trap(); // a line the split does not have
        const QByteArray &want = expected.at(n);
        const bool tooLong = want.size() > limit;
        if (line.TooLong != tooLong || line.Length != want.size() || line.Number != n + 1) __builtin_trap();
        if (line.Text != (tooLong ? want.left(ConfigLineFile::kKeptBytes) : want)) __builtin_trap();
        // Where the line starts: right after the end of the one before, and
        // its bytes are there, followed by a line end or the end of the file.
        if (line.Offset != offset || bytes.mid(offset, want.size()) != want) __builtin_trap();
        const qint64 after = offset + want.size();
        if (after < bytes.size() && bytes[after] != '\r' && bytes[after] != '\n') __builtin_trap();
        offset = after + (bytes.mid(after, 2) == "\r\n" ? 2 : 1);
        ++n;
    }
    if (n != expected.size()) __builtin_trap(); // a line lost
}

// Every header line the listing must find, in order, up to a line that is
// only "[" (which ends the listing as a failing line).
QStringList expectedSections(const QList<QByteArray> &lines, qsizetype limit) {
    QStringList names;
    for (const QByteArray &l : lines) {
        if (l.size() > limit) continue; // skipped, said in the log
        const QString text = DecodeFileText(l);
        if (!text.startsWith(QLatin1Char('[')) || UpperLatin1(text) == QLatin1String("[CONFIGURATION]")) continue;
        if (text.size() < 2 || names.size() >= 32767) break;
        names.append(text.mid(1, text.size() - 2));
    }
    return names;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::InitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const int flags = data[0];
    const bool real = (flags & 0xF1) == 0xF1;
    const qsizetype max = real ? ConfigLineFile::kMaxLineBytes : 64 + 16 * qsizetype(data[1]);
    const qsizetype limit = std::max(max, ConfigLineFile::kKeptBytes);
    const QByteArray bom = (flags & 8) ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    // Room for one line beyond the limit and a little around it; more only
    // slows every run down.
    const QByteArray file =
        bom + expand(data + 2, size - 2, (flags >> 1) & 3, real ? 4096 : 16, limit + 64 * 1024);
    if (!fuzz::WriteConfig(file)) return 0;
    const QList<QByteArray> lines = split(file, bom.size());
    checkLineReader(file, bom.size(), lines, max);

    DaemonState state;
    DaemonPorts ports;
    state.ConfigurationPath = fuzz::ConfigPath();
    static const Scrambler noKey;
    ConfigReader reader(state, ports, noKey);
    reader.SetLineLimit(max);
    reader.ListDirsifterSections(true);
    if (state.SectionNames != expectedSections(lines, limit)) __builtin_trap();
    fuzz::LoadConfig(noKey, true, max);
    return 0;
}
