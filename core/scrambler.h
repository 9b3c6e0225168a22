#pragma once
#include <QByteArray>
#include <QString>

namespace brv {

// The keyed additive scramble of configuration lines, access-list values and
// Configuration Manager datagrams. The key is an installation setting: the
// first line of "scrambler.key" in the registry store's root, never logged or
// shown. Texts are handled as Latin-1 bytes.
class Scrambler {
public:
    Scrambler() = default;
    explicit Scrambler(QByteArray key) : key_(std::move(key)), keyLoaded_(true) {}

    // Reads the key file from the store's root; a missing or unreadable file
    // leaves the scrambler without a key.
    static Scrambler FromRegistryRoot(const QString &root);

    bool HasKey() const { return !key_.isEmpty(); }

    // plain: the text belongs to a plain configuration file being read, so it
    // passes unchanged (the caller says so; nothing module-wide decides it).
    QString ScrambleText(const QString &text, bool plain = false) const;
    QString UnscrambleText(const QString &text, bool plain = false) const;

    static QString StringToHex(const QByteArray &bytes);
    static QByteArray HexToString(const QString &text);

private:
    QByteArray key_;
    bool keyLoaded_ = false;
};

} // namespace brv
