#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

namespace brv {

class LogWriter;

// The keyed additive scramble of configuration lines, access-list values and
// Configuration Manager datagrams. The key is an installation setting: the
// first line of "scrambler.key" in the registry store's root, owner-only,
// never logged or shown. Texts are handled as Latin-1 bytes.
class Scrambler {
public:
    enum class KeyStatus {
        Loaded,     // a key is in use (possibly the empty key, given explicitly)
        Missing,    // no key file
        Refused,    // the key file is open to other users
        Foreign,    // the key file belongs to another user
        NotOrdinary, // a link, FIFO, device or folder stands at the key file's name
        Unreadable, // the key file exists but cannot be read
        Empty,      // the key file's first line is empty
        Malformed,  // the key file's first line is not 20 letters and digits
    };

    static constexpr const char *kKeyFileName = "scrambler.key";

    // No key at all: scrambled text cannot be read.
    Scrambler() = default;
    // A key given directly; an empty key is the plain hex form.
    explicit Scrambler(QByteArray key) : key_(std::move(key)), status_(KeyStatus::Loaded) {}

    // Reads the key file from the store's root. Never throws.
    static Scrambler FromRegistryRoot(const QString &root);

    bool HasKey() const { return status_ == KeyStatus::Loaded; }
    KeyStatus Status() const { return status_; }
    QString KeyFilePath() const { return keyFile_; }

    // plain: the text belongs to a plain configuration file being read, so it
    // passes unchanged (the caller says so; nothing module-wide decides it).
    // Without a key both behave as with the empty key (hex form only); callers
    // that must not accept that test HasKey() first.
    // A text longer than kMaxTextLength characters throws OverflowError;
    // callers for whom that is an ordinary answer ask first.
    QString ScrambleText(const QString &text, bool plain = false) const;
    QString UnscrambleText(const QString &text, bool plain = false) const;
    // The same on bytes: plain bytes in, hex digits out, and back.
    QByteArray ScrambleBytes(const QByteArray &text, bool plain = false) const;
    QByteArray UnscrambleBytes(const QByteArray &hex, bool plain = false) const;
    // The shift loops count positions in 16 bits.
    static constexpr qsizetype kMaxTextLength = 32767;
    // False where UnscrambleBytes would throw OverflowError (hex of odd
    // length reads as nothing, so it always fits).
    static bool UnscrambleFits(const QByteArray &hex) { return hex.size() % 2 != 0 || hex.size() / 2 <= kMaxTextLength; }

    // Upper-case hex, two digits per byte.
    static QString StringToHex(const QByteArray &bytes);
    // Odd length gives empty; each pair is read as hex up to its first
    // non-hex digit (so "G1" reads 0 and "1G" reads 1).
    static QByteArray HexToString(const QString &text);
    static QByteArray HexToBytes(const QByteArray &hex);

    // Tells the log, once for this scrambler, why there is no usable key: as
    // soon as possible when a key file is present but not usable, otherwise
    // once scrambled text had to be read (scrambledTextMet, remembered). While
    // logging is not on yet (loggingOn false, or no log) the note waits for a
    // later call, e.g. ReportKeyProblem(&log, true, false) once start-up has
    // switched logging on.
    // Scrambled text met while logging is not on is also said at once, on
    // standard error ("SCRAMBLER: ..."), once.
    void ReportKeyProblem(LogWriter *log, bool loggingOn, bool scrambledTextMet) const;

private:
    static Scrambler readKeyFile(const QString &root);
    QString KeyProblemText() const;

    QByteArray key_;
    KeyStatus status_ = KeyStatus::Missing;
    QString keyFile_;
    // The note about the key is a property of this installation's key, not of
    // any one load, so it is kept here and given once.
    mutable bool problemReported_ = false;
    mutable bool scrambledTextMet_ = false;
    mutable bool problemPrinted_ = false;
};

} // namespace brv
