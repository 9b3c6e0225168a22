#pragma once
#include <QDateTime>
#include <QHash>
#include <QString>

#include "common/separators.h"
#include "core/config_lines.h"
#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "core/scrambler.h"

namespace brv {

class LogWriter;

// The three readers of the configuration file. Every call re-opens the file
// at state.ConfigurationPath and reads it line by line (ConfigLineFile); each
// line is unscrambled when the file is not plain, then read as UTF-8, or as
// Latin-1 where it is not valid UTF-8. A failing line ends the section
// silently; a line too long to read is skipped as one line and said in the
// log once per load (by the listing).
//
// plain: the file is plain text (IsPlainConfiguration); otherwise every line
// is unscrambled first. A scrambled file cannot be read without a key: the
// readers then find nothing, and the scrambler's note goes to the log once.
class ConfigReader {
public:
    ConfigReader(DaemonState &state, DaemonPorts &ports, const Scrambler &scrambler, LogWriter *log = nullptr);

    // True when the first line begins with ";" or the file cannot be read.
    static bool IsPlainConfiguration(const QString &path);

    // Fills state.SectionNames / SectionCount. Does not dispatch events.
    void ListDirsifterSections(bool plain);

    // Reads one section into the settings (CONFIGURATION, any case) or into
    // Dirsifters[DirsifterCount]. Dispatches pending events between lines and
    // gives up when a load started meanwhile (state.Generation changed).
    void ReadConfigurationSection(const QString &sectionName, bool plain);

    // How long a line may be before it is skipped (ConfigLineFile's limit
    // unless a test or a fuzz run wants long lines cheaper).
    void SetLineLimit(qsizetype bytes) { lineLimit_ = bytes; }

    // Applies one unscrambled line of a section body; throws on a failing
    // line (what ends the section). Exposed for the line-rule tests.
    void ApplySectionLine(const QString &line, bool settingsSection);

private:
    void applySettingsKey(const QString &key, const QString &value);
    void applyDirsifterKey(const QString &key, const QString &value);
    void reportKeyProblem(bool scrambledTextMet);
    void reportTooLong(qint64 lineNumber);

    // Where each header line (upper-cased) first appears in the file. A load
    // reads its sections one after the other; finding each header by reading
    // from the top made a file of many sections cost lines times sections
    // (minutes for a few thousand). One pass makes the index, which holds
    // while the file keeps the size and time it had then, and a header found
    // through it is checked again before its body is read.
    struct SectionIndex {
        bool made = false;
        bool plain = false;
        QString path;
        qint64 size = -1;
        QDateTime modified;
        struct Place {
            qint64 Offset;
            qint64 Number;
        };
        QHash<QString, Place> headers;
    };
    bool indexCurrent(bool plain) const;
    // Like the listing, one pass that does not dispatch events.
    void buildIndex(bool plain);

    DaemonState &state_;
    DaemonPorts &ports_;
    const Scrambler &scrambler_;
    LogWriter *log_;
    qsizetype lineLimit_ = ConfigLineFile::kMaxLineBytes;
    SectionIndex index_;
};

// Upper case within Latin-1, as the reader compares section headers.
QString UpperLatin1(const QString &text);

} // namespace brv
