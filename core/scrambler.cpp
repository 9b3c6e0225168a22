#include "core/scrambler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <sys/stat.h>

#include "common/file_helpers.h"
#include "common/guard.h"
#include "common/message_box.h"
#include "common/registry_store.h"
#include "common/number_reader.h"
#include "core/log_writer.h"

namespace brv {
namespace {

// The one key of the installation: letters and digits only.
constexpr qsizetype kKeyLength = 20;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Characters beyond Latin-1 have no code here and are left out.
QByteArray toCodes(const QString &text) {
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text)
        if (c.unicode() < 256) out.append(static_cast<char>(c.unicode()));
    return out;
}

} // namespace

Scrambler Scrambler::FromRegistryRoot(const QString &root) {
    std::optional<Scrambler> read;
    if (Guarded("a key file that cannot be read leaves no key", [&] { read = readKeyFile(root); })) return *read;
    Scrambler s;
    s.keyFile_ = QDir(root).filePath(QString::fromLatin1(kKeyFileName));
    s.status_ = KeyStatus::Unreadable;
    return s;
}

Scrambler Scrambler::readKeyFile(const QString &root) {
    Scrambler s;
    s.keyFile_ = QDir(root).filePath(QString::fromLatin1(kKeyFileName));
    {
        // Whoever chooses the key reads every scrambled text of the
        // installation: a key another user made, or one reached through a
        // link, is not this installation's.
        RegistryStore::FileProblem problem;
        const Fd fd(RegistryStore(root).OpenRootFile(QString::fromLatin1(kKeyFileName), problem));
        switch (problem) {
        case RegistryStore::FileProblem::None:
            break;
        case RegistryStore::FileProblem::Missing:
            return s;
        case RegistryStore::FileProblem::NotOrdinary:
            s.status_ = KeyStatus::NotOrdinary;
            return s;
        case RegistryStore::FileProblem::OtherUsers:
            s.status_ = KeyStatus::Foreign;
            return s;
        case RegistryStore::FileProblem::Unreadable:
            s.status_ = KeyStatus::Unreadable;
            return s;
        }
        // A copy others can read is no secret, one others can write lets
        // them choose it.
        struct stat st;
        if (::fstat(fd.get(), &st) != 0) {
            s.status_ = KeyStatus::Unreadable;
            return s;
        }
        if ((st.st_mode & 066) != 0) {
            s.status_ = KeyStatus::Refused;
            return s;
        }
        QFile f;
        if (!f.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
            s.status_ = KeyStatus::Unreadable;
            return s;
        }
        QByteArray line = f.readLine(4096);
        const qsizetype end = line.indexOf('\n');
        if (end >= 0) line.truncate(end);
        const qsizetype cr = line.indexOf('\r');
        if (cr >= 0) line.truncate(cr);
        line = line.trimmed();
        if (line.isEmpty()) {
            s.status_ = KeyStatus::Empty;
            return s;
        }
        // A key of another shape cannot be the one the Configuration Manager
        // scrambles with: used in silence it turns every scrambled text
        // into noise.
        const bool keyShape = line.size() == kKeyLength && std::all_of(line.cbegin(), line.cend(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        });
        if (!keyShape) {
            s.status_ = KeyStatus::Malformed;
            return s;
        }
        s.key_ = line;
        s.status_ = KeyStatus::Loaded;
    }
    return s;
}

QByteArray Scrambler::ScrambleBytes(const QByteArray &text, bool plain) const {
    if (plain) return text;
    if (text.size() > kMaxTextLength) throw OverflowError();
    QByteArray s = text;
    const qsizetype keyLength = key_.size();
    if (keyLength > 0) {
        // Position i (from 1) is shifted by key character (i mod L) + 1, so
        // the first character uses the key's second character.
        for (qsizetype i = 0; i < s.size(); ++i) {
            const int c = static_cast<unsigned char>(s[i]);
            const int k = static_cast<unsigned char>(key_[(i + 1) % keyLength]);
            s[i] = static_cast<char>((c + k) & 0xFF);
        }
    }
    return StringToHex(s).toLatin1();
}

QByteArray Scrambler::UnscrambleBytes(const QByteArray &hex, bool plain) const {
    if (plain) return hex;
    if (!UnscrambleFits(hex)) throw OverflowError();
    QByteArray s = HexToBytes(hex);
    const qsizetype keyLength = key_.size();
    if (keyLength == 0) return s;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const int c = static_cast<unsigned char>(s[i]);
        const int k = static_cast<unsigned char>(key_[(i + 1) % keyLength]);
        s[i] = static_cast<char>((c - k + 256) & 0xFF);
    }
    return s;
}

QString Scrambler::ScrambleText(const QString &text, bool plain) const {
    if (plain) return text;
    if (text.size() > kMaxTextLength) throw OverflowError();
    return QString::fromLatin1(ScrambleBytes(toCodes(text)));
}

QString Scrambler::UnscrambleText(const QString &text, bool plain) const {
    if (plain) return text;
    // Non-Latin-1 characters are no hex digits; '?' keeps the length (and so
    // the odd-length rule) and reads as a non-digit.
    return QString::fromLatin1(UnscrambleBytes(text.toLatin1()));
}

QString Scrambler::StringToHex(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toHex().toUpper());
}

QByteArray Scrambler::HexToString(const QString &text) {
    return HexToBytes(text.toLatin1());
}

QByteArray Scrambler::HexToBytes(const QByteArray &hex) {
    if (hex.size() % 2 != 0) return {};
    QByteArray out;
    out.reserve(hex.size() / 2);
    for (qsizetype i = 0; i < hex.size(); i += 2) {
        const int hi = hexDigit(hex[i]);
        int code = 0;
        if (hi >= 0) {
            code = hi;
            const int lo = hexDigit(hex[i + 1]);
            if (lo >= 0) code = hi * 16 + lo;
        }
        out.append(static_cast<char>(code));
    }
    return out;
}

void Scrambler::ReportKeyProblem(LogWriter *log, bool loggingOn, bool scrambledTextMet) const {
    if (problemReported_ || status_ == KeyStatus::Loaded) return;
    if (scrambledTextMet) scrambledTextMet_ = true;
    // Installations with only plain files need no key: say nothing then.
    if (status_ == KeyStatus::Missing && !scrambledTextMet_) return;
    const QString text = QStringLiteral("scrambled text cannot be read: ") + KeyProblemText();
    if (!log || !loggingOn) {
        // Keep the note for a call that can write it; but scrambled text met
        // before there is a log may be the very file that names the log
        // folder, so say it where the operator can see it now as well.
        if (scrambledTextMet_ && !problemPrinted_) {
            problemPrinted_ = true;
            MessageBoxes::PrintLine(QStringLiteral("SCRAMBLER"), text);
        }
        return;
    }
    problemReported_ = true;
    log->WriteLog(QStringLiteral("S"), QStringLiteral("SCRAMBLER: ") + text, 2);
}

QString Scrambler::KeyProblemText() const {
    QString why;
    switch (status_) {
    case KeyStatus::Missing:
        why = QStringLiteral("there is no key file ") + keyFile_;
        break;
    case KeyStatus::Refused:
        why = QStringLiteral("the key file ") + keyFile_ +
              QStringLiteral(" is not used because other users can read or write it (allow its owner only)");
        break;
    case KeyStatus::Foreign:
        why = QStringLiteral("the key file ") + keyFile_ +
              QStringLiteral(" is not used because it belongs to another user (make it the daemon's own)");
        break;
    case KeyStatus::NotOrdinary:
        why = QStringLiteral("the key file ") + keyFile_ +
              QStringLiteral(" is not used because it is not an ordinary file (a link, FIFO, device or folder)");
        break;
    case KeyStatus::Unreadable:
        why = QStringLiteral("the key file ") + keyFile_ + QStringLiteral(" cannot be read");
        break;
    case KeyStatus::Empty:
        why = QStringLiteral("the key file ") + keyFile_ + QStringLiteral(" holds no key on its first line");
        break;
    case KeyStatus::Malformed:
        why = QStringLiteral("the key file ") + keyFile_ +
              QStringLiteral(" is not used because its first line is not a key of 20 letters and digits");
        break;
    case KeyStatus::Loaded:
        break;
    }
    return why;
}

} // namespace brv
