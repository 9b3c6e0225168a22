/*
 * Decides whether the daemon answers a sender, and writes the stored rule that this decision rests
 * on. Loading unscrambles two registry values into a list of address prefixes and a default, and
 * the access test lets a matching prefix turn that default round. Whatever cannot be read ends in
 * refusing everyone, with a note that waits until logging is on. The writing half makes a key if
 * there is none, reads it back, scrambles both values with it and saves them together. A running
 * list takes up what was written only when LoadAccessList runs again.
 */
#include "core/access_list.h"

#include <QDir>
#include <QRandomGenerator>

#include "common/computer_name.h"
#include "common/guard.h"
#include "common/number_reader.h"
#include "core/log_writer.h"
#include "core/registry_settings.h"

namespace brv {
namespace {

// Prefixes are counted in 16 bits.
constexpr qsizetype kMaxPrefixes = 32767;

// Scrambled text is an even number of hex digits; anything else was not
// written by the Configuration Manager with a key and cannot be trusted.
bool IsScrambledForm(const QString &text) {
    // Empty text passes as scrambled form, so the caller tests for an empty list itself. "4A6"
    // fails here for its odd length, "4G" below for its second character.
    if (text.size() % 2 != 0) return false;
    for (QChar c : text) {
        const ushort u = c.unicode();
        const bool hex = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f');
        if (!hex) return false;
    }
    return true;
}

// The text has no full stop or line end, because the callers set it inside a longer sentence or
// add ": nothing was written" to it.
QString KeyProblemText(const Scrambler &s) {
    switch (s.Status()) {
    case Scrambler::KeyStatus::Refused:
        return QStringLiteral("the scrambler key file ") + s.KeyFilePath() +
               QStringLiteral(" is open to other users and not used");
    case Scrambler::KeyStatus::Foreign:
        return QStringLiteral("the scrambler key file ") + s.KeyFilePath() +
               QStringLiteral(" belongs to another user and is not used");
    case Scrambler::KeyStatus::NotOrdinary:
        return QStringLiteral("the scrambler key file ") + s.KeyFilePath() +
               QStringLiteral(" is not an ordinary file and is not used");
    case Scrambler::KeyStatus::Unreadable:
        return QStringLiteral("the scrambler key file ") + s.KeyFilePath() + QStringLiteral(" cannot be read");
    case Scrambler::KeyStatus::Empty:
        return QStringLiteral("the scrambler key file ") + s.KeyFilePath() + QStringLiteral(" holds no key");
    case Scrambler::KeyStatus::Malformed:
        return QStringLiteral("the scrambler key file ") + s.KeyFilePath() +
               QStringLiteral(" does not hold a key of 20 letters and digits and is not used");
    default:
        return s.KeyFilePath().isEmpty() ? QStringLiteral("there is no scrambler key")
                                         : QStringLiteral("there is no scrambler key file ") + s.KeyFilePath();
    }
}

} // namespace

QString AccessAddressText(const QHostAddress &address) {
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    if (ok) return QHostAddress(v4).toString();
    return address.toString();
}

// The scrambler and the state are held by reference and the log by plain pointer, so all three
// must outlive this object.
AccessList::AccessList(RegistryStore store, const Scrambler &scrambler, const DaemonState &state, LogWriter *log)
    : store_(std::move(store)), scrambler_(scrambler), state_(state), log_(log),
      computerName_([] { return GetComputerNameText(); }) {}

void AccessList::LoadAccessList() {
    // Everything is rebuilt; until it is complete, nobody is let in.
    loaded_ = false;
    refuseAll_ = false;
    prefixes_.clear();
    defaultMode_ = QStringLiteral("DENY");
    QString problem;
    const std::optional<QString> failure = FailureOf([&] {
        const QString storedList = ReadRegistrySetting(store_, kDaemonRegistryKey, kAccessListValue);
        const QString storedDefault = ReadRegistrySetting(store_, kDaemonRegistryKey, kDefaultAccessValue);
        // With neither value stored there is nothing to unscramble, so a missing key is then no
        // problem and refuseAll_ stays false.
        const bool anyStored = !storedList.isEmpty() || !storedDefault.isEmpty();

        if (anyStored && !scrambler_.HasKey()) {
            // Without the key the values read as hex only, which would let a
            // registry edit choose the rule: refuse everyone instead.
            refuseAll_ = true;
            problem = KeyProblemText(scrambler_);
            // The scrambler's own note about its key (once per installation)
            // reaches the log as soon as logging is on.
            scrambler_.ReportKeyProblem(log_, state_.DaemonInitialized, true);
        } else if (!storedList.isEmpty() && !IsScrambledForm(storedList)) {
            // A list that cannot be read must not turn a "Grant" default with
            // exceptions into "grant everyone".
            refuseAll_ = true;
            problem = QStringLiteral("the value AccessList is not scrambled text");
        } else {
            const QString list = scrambler_.UnscrambleText(storedList);
            // Splitting empty text while keeping empty parts would give one empty entry, hence the
            // test. "10.1;;10.2" gives three entries, and the empty one counts towards the limit
            // though it matches nobody.
            if (!list.isEmpty()) prefixes_ = list.split(QLatin1Char(';'), Qt::KeepEmptyParts);
            if (prefixes_.size() > kMaxPrefixes) {
                prefixes_.clear();
                refuseAll_ = true;
                problem = QStringLiteral("the value AccessList holds more than 32767 entries");
            }
            // The default counts only when it carries this computer's name: on a machine named
            // desk1, "DESK1Grant" gives GRANT. The name is compared in capitals and the mode
            // exactly as spelled; any other text ends as DENY.
            const QString stored = scrambler_.UnscrambleText(storedDefault);
            const QString name = computerName_().toUpper();
            if (stored == name + QStringLiteral("Deny"))
                defaultMode_ = QStringLiteral("DENY");
            else if (stored == name + QStringLiteral("Grant"))
                defaultMode_ = QStringLiteral("GRANT");
            else
                defaultMode_ = QStringLiteral("DENY");
        }
    });
    // The load may have stopped halfway, with prefixes already set but no default yet, so
    // everything it could have filled is put back before refusing.
    if (failure) {
        prefixes_.clear();
        defaultMode_ = QStringLiteral("DENY");
        refuseAll_ = true;
        problem = *failure;
    }
    // The accessors then never show a list that is not in force while everyone is refused.
    if (refuseAll_) prefixes_.clear();
    // Set after a failed load too: it says that a load has finished, and refuseAll_ says how it
    // ended.
    loaded_ = true;
    if (problem.isEmpty()) {
        // Forgetting the last note lets the same problem be told again if it returns, and drops a
        // waiting note about a problem that is already gone.
        lastNote_.clear();
        pendingNote_.clear();
    } else {
        note(QStringLiteral("ERROR-REMOTE_ACCESS: The remote access list cannot be read [") + problem +
             QStringLiteral("], every remote request is denied"));
    }
}

// The waiting note goes out first, so that it is written even when the answer is an early refusal.
bool AccessList::AccessAllowed(const QString &dottedAddress) {
    flushNote();
    if (!loaded_ || refuseAll_) return false;
    const bool grantByDefault = defaultMode_ == QLatin1String("GRANT");
    for (const QString &prefix : std::as_const(prefixes_)) {
        if (PrefixNamesAddress(prefix, dottedAddress)) return !grantByDefault;
    }
    return grantByDefault;
}

// The order of the last tests matters: once the address starts with the prefix and differs from it
// in length, it must be longer, so the character after the prefix exists.
bool PrefixNamesAddress(const QString &prefix, const QString &dottedAddress) {
    // An empty entry (";;" or a ";" at the end) names nobody: it must not
    // turn the default round for every sender.
    if (prefix.isEmpty() || !dottedAddress.startsWith(prefix)) return false;
    // Whole parts only: "10.1" names 10.1.x.y but not 10.10.x.y, and
    // "127.0.0.2" names that address, not 127.0.0.25.
    return prefix.endsWith(QLatin1Char('.')) || dottedAddress.size() == prefix.size() ||
           dottedAddress.at(prefix.size()) == QLatin1Char('.');
}

void AccessList::note(const QString &text) {
    // Repeated loads that meet the same problem stop here, so they add one line to the log and not
    // one each.
    if (text == lastNote_) return;
    lastNote_ = text;
    pendingNote_ = text;
    flushNote();
}

void AccessList::flushNote() {
    // Lines written before logging is on are lost, so the note waits.
    if (pendingNote_.isEmpty() || !log_ || !state_.DaemonInitialized) return;
    const QString text = pendingNote_;
    // Cleared before the write, so a write that fails is not tried again at each access test.
    pendingNote_.clear();
    Guarded("the list is in force whether or not its note is logged",
            [&] { log_->WriteLog(QStringLiteral("S"), text, 2); });
}

AccessListWriteResult WriteAccessList(RegistryStore &store, bool grant, const QString &list,
                                      const QString &computerName) {
    // Starts as not ok, and only the end of the function changes that, so each early return
    // reports failure.
    AccessListWriteResult result;
    QString storeNote;
    // Only the store's first note is kept; failed() prefers it to its own general wording.
    store.SetReporter([&storeNote](const QString &note) {
        if (storeNote.isEmpty()) storeNote = note;
    });
    // The note it fills ends with this call; so does the reporter.
    struct ReporterEnds {
        RegistryStore &store;
        ~ReporterEnds() { store.SetReporter({}); }
    } reporterEnds{store};
    // keyMade is left as it stands, so a caller can see that a key was made even when a later step
    // failed.
    const auto failed = [&](const QString &why) {
        result.text = storeNote.isEmpty() ? why : storeNote;
        return result;
    };
    const QString keyName = QString::fromLatin1(Scrambler::kKeyFileName);
    // Twenty letters and digits from the system's own random source.
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray key;
    // The array's size counts its closing zero: 63 less 1 is 62, and bounded() stays below that,
    // so the index runs from 0 to 61.
    for (int i = 0; i < 20; ++i) key += kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters) - 1)];
    switch (store.MakeRootFile(keyName, key + '\n')) {
    case RegistryStore::MadeFile::Made: result.keyMade = true; break;
    case RegistryStore::MadeFile::Exists: break;
    case RegistryStore::MadeFile::Failed:
        return failed(QStringLiteral("the scrambler key file ") + QDir(store.Root()).filePath(keyName) +
                      QStringLiteral(" cannot be made: nothing was written"));
    }
    // The key is read back from the store's root, not taken from the text made above, because an
    // existing file may hold a different one. Values scrambled with the unused new key could not
    // be read later.
    const Scrambler scrambler = Scrambler::FromRegistryRoot(store.Root());
    if (!scrambler.HasKey()) return failed(KeyProblemText(scrambler) + QStringLiteral(": nothing was written"));
    const QString mode = grant ? QStringLiteral("Grant") : QStringLiteral("Deny");
    QString name = computerName.isEmpty() ? QStringLiteral("N/A") : computerName.toUpper();
    // The limit is on the plain text, before scrambling, and on each value by itself: 32767
    // characters pass, 32768 do not.
    if (list.size() > Scrambler::kMaxTextLength || name.size() + mode.size() > Scrambler::kMaxTextLength)
        return failed(QStringLiteral("the list is longer than 32767 characters: nothing was written"));
    const QString accessValue = scrambler.ScrambleText(list);
    const QString defaultValue = scrambler.ScrambleText(name + mode);
    // Both values go in one call, so that a list is not saved beside the default of an earlier
    // run, which could reverse its meaning.
    if (!store.WriteValues(kDaemonRegistryKey, {{kAccessListValue, accessValue}, {kDefaultAccessValue, defaultValue}}))
        return failed(QStringLiteral("the settings file ") + store.KeyFile(kDaemonRegistryKey) +
                      QStringLiteral(" cannot be written: nothing was written"));
    // Serves both sentences: an empty list reads "Everyone but nobody" under Grant and "Only
    // nobody" under Deny.
    const QString who = list.isEmpty() ? QStringLiteral("nobody") : list;
    result.ok = true;
    result.text = (grant ? QStringLiteral("Everyone but ") + who + QStringLiteral(" may reach the daemon's UDP links (default Grant on ")
                         : QStringLiteral("Only ") + who + QStringLiteral(" may reach the daemon's UDP links (default Deny on ")) +
                  name + QStringLiteral(").\nWritten to ") + store.KeyFile(kDaemonRegistryKey) +
                  QStringLiteral("; the daemon reads it at its next start or configuration reload.");
    return result;
}

} // namespace brv
