#include "core/config_reader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "common/file_text.h"
#include "common/guard.h"
#include "common/number_reader.h"
#include "core/log_writer.h"

namespace brv {

// One character for one, as the system's single-byte code page does it
// (no "SS" for sharp s).
QString UpperLatin1(const QString &text) {
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar u = out.at(i).toUpper();
        if (u.unicode() < 256) out[i] = u;
    }
    return out;
}

namespace {

// Why a section line fails; the section ends there and nothing is reported,
// so these never leave this file.
struct SubscriptError : std::runtime_error {
    SubscriptError() : std::runtime_error("Subscript out of range") {}
};
struct InvalidValueError : std::runtime_error {
    InvalidValueError() : std::runtime_error("Invalid property value") {}
};
struct NoEqualsSignError : std::runtime_error {
    NoEqualsSignError() : std::runtime_error("Invalid procedure call or argument") {}
};

// The configuration's blanks are spaces only.
QString trimBlanks(const QString &text) {
    qsizetype b = 0, e = text.size();
    while (b < e && text.at(b) == QLatin1Char(' ')) ++b;
    while (e > b && text.at(e - 1) == QLatin1Char(' ')) --e;
    return text.mid(b, e - b);
}

// One line of the file as text: unscrambled first, then decoded. A line too
// long to read (beyond what the line reader keeps, or beyond what the
// scrambler takes) is one line all the same: only its first characters come
// back, enough to tell whether it begins a section.
struct TextLine {
    QString Text;
    bool TooLong = false;
};

TextLine decodeLine(const Scrambler &scrambler, const ConfigLineFile::Line &raw, bool plain) {
    TextLine out;
    out.TooLong = raw.TooLong;
    if (plain) {
        out.Text = DecodeFileText(raw.Text);
        return out;
    }
    if (!out.TooLong && Scrambler::UnscrambleFits(raw.Text)) {
        out.Text = DecodeFileText(scrambler.UnscrambleBytes(raw.Text));
        return out;
    }
    out.TooLong = true;
    // Scrambled text unscrambles position by position, so its start reads
    // the same without the rest; of odd length it reads as an empty line.
    if (raw.Length % 2 != 0) return out;
    out.Text = DecodeFileText(scrambler.UnscrambleBytes(raw.Text.left(ConfigLineFile::kKeptBytes)));
    return out;
}

// Let timers, datagrams and D-Bus calls run between lines of a long load.
// Qt 6 cannot tell cheaply whether anything is pending, so the dispatch is
// spaced out: at most about every 10 ms, which no event notices but which
// keeps a large file from paying for a poll per line.
class Dispatcher {
public:
    Dispatcher() { since_.start(); }
    void maybeDispatch() {
        if (!QCoreApplication::instance()) return;
        if (first_ || since_.elapsed() >= 10) {
            first_ = false;
            QCoreApplication::processEvents();
            since_.restart();
        }
    }

private:
    QElapsedTimer since_;
    bool first_ = true;
};

// Busy pointer (and, for a section read, the main window disabled) for as
// long as a reader runs, whichever way it ends.
class BusyScope {
public:
    BusyScope(DaemonPorts &ports, bool disableWindow) : ports_(ports), disable_(disableWindow) {
        Guarded("the pointer and the window are cosmetic: the load goes on without them", [&] {
            ports_.MainWindow->SetBusyPointer(true);
            if (disable_) ports_.MainWindow->SetInputEnabled(false);
        });
    }
    ~BusyScope() {
        Guarded("the pointer and the window are put back as far as they can be", [&] {
            ports_.MainWindow->SetBusyPointer(false);
            if (disable_) ports_.MainWindow->SetInputEnabled(true);
        });
    }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    DaemonPorts &ports_;
    bool disable_;
};

int next16(int value) {
    if (value >= 32767) throw OverflowError();
    return value + 1;
}

bool flag1(const QString &value) { return value == QLatin1String("1"); }

} // namespace

ConfigReader::ConfigReader(DaemonState &state, DaemonPorts &ports, const Scrambler &scrambler, LogWriter *log)
    : state_(state), ports_(ports), scrambler_(scrambler), log_(log) {}

bool ConfigReader::IsPlainConfiguration(const QString &path) {
    bool plain = true;
    Guarded("a configuration whose first line cannot be read is taken as plain", [&] {
        ConfigLineFile file;
        ConfigLineFile::Line first;
        if (file.open(path) && file.next(first)) plain = first.Text.startsWith(';');
    });
    return plain;
}

void ConfigReader::reportTooLong(qint64 lineNumber) {
    if (!log_) return;
    Guarded("a warning that cannot be logged is lost; the load goes on", [&] {
        log_->WriteLog(QStringLiteral("S"),
                       QStringLiteral("WARNING: Configuration-file [") + state_.ConfigurationPath +
                           QStringLiteral("] line ") + QString::number(lineNumber) +
                           QStringLiteral(" is too long to read and was skipped"),
                       1);
    });
}

void ConfigReader::reportKeyProblem(bool scrambledTextMet) {
    Guarded("the key problem is only reported; the load goes on without the report",
            [&] { scrambler_.ReportKeyProblem(log_, state_.DaemonInitialized, scrambledTextMet); });
}

void ConfigReader::ListDirsifterSections(bool plain) {
    BusyScope busy(ports_, false);
    state_.SectionCount = 0;
    state_.SectionNames.clear();
    if (!QFileInfo::exists(state_.ConfigurationPath)) return;
    if (!plain && !scrambler_.HasKey()) {
        reportKeyProblem(true);
        return;
    }
    Guarded("a line that cannot be read ends the listing with the names found so far", [&] {
        ConfigLineFile file(lineLimit_);
        if (!file.open(state_.ConfigurationPath)) return;
        ConfigLineFile::Line raw;
        while (file.next(raw)) {
            // A plain line shows whether it can be a header before it is
            // decoded.
            if (plain && !raw.TooLong && !raw.Text.startsWith('[')) continue;
            const TextLine decoded = decodeLine(scrambler_, raw, plain);
            // The listing is the one pass of a load over every line, so it
            // is the one that tells about a line nobody can read.
            if (decoded.TooLong) {
                reportTooLong(raw.Number);
                continue;
            }
            const QString &line = decoded.Text;
            if (!line.startsWith(QLatin1Char('[')) || UpperLatin1(line) == QLatin1String("[CONFIGURATION]")) continue;
            // A line that is only "[" has no name to cut out: the listing
            // stops there with the names found so far.
            if (line.size() < 2) throw SubscriptError();
            const int count = next16(state_.SectionCount);
            state_.SectionNames.append(line.mid(1, line.size() - 2));
            state_.SectionCount = count;
        }
    });
}

void ConfigReader::ReadConfigurationSection(const QString &sectionName, bool plain) {
    BusyScope busy(ports_, true);
    Guarded("the failing line ends the section; what was stored stays", [&] {
        if (!plain && !scrambler_.HasKey()) {
            reportKeyProblem(true);
            return;
        }
        reportKeyProblem(false);

        ConfigLineFile file(lineLimit_);
        if (!file.open(state_.ConfigurationPath)) return;
        const QString upperName = UpperLatin1(sectionName);
        const QString header = QLatin1Char('[') + upperName + QLatin1Char(']');
        const bool settings = upperName == QLatin1String("CONFIGURATION");
        // A load begun from an event dispatched below replaces the table this
        // section was meant for: stop rather than write into the new one.
        const quint64 generation = state_.Generation;
        Dispatcher dispatcher;

        const auto keepGoing = [&] {
            dispatcher.maybeDispatch();
            return state_.Generation == generation;
        };

        // A line too long to read is never the header looked for.
        const auto isHeader = [&](const ConfigLineFile::Line &raw) {
            const TextLine line = decodeLine(scrambler_, raw, plain);
            return !line.TooLong && UpperLatin1(line.Text) == header;
        };
        ConfigLineFile::Line raw;
        bool found = false;
        if (!indexCurrent(plain)) buildIndex(plain);
        if (indexCurrent(plain)) {
            const auto at = index_.headers.constFind(header);
            if (at == index_.headers.cend()) return; // a read from the top finds no such header either
            found = file.seek(at->Offset, at->Number) && file.next(raw) && isHeader(raw);
            if (!found && !file.rewind()) return;
        }
        while (!found && file.next(raw)) {
            if (isHeader(raw)) {
                found = true;
                break;
            }
            if (!keepGoing()) return;
        }
        if (!found) return;

        while (file.next(raw)) {
            const TextLine line = decodeLine(scrambler_, raw, plain);
            if (line.Text.startsWith(QLatin1Char('['))) break;
            // Skipped as one line (the listing has said so); the section
            // goes on with the next.
            if (!line.TooLong) ApplySectionLine(line.Text, settings);
            dispatcher.maybeDispatch();
            if (state_.Generation != generation) return;
        }
    });
}

bool ConfigReader::indexCurrent(bool plain) const {
    if (!index_.made || index_.plain != plain || index_.path != state_.ConfigurationPath) return false;
    const QFileInfo fi(state_.ConfigurationPath);
    return fi.size() == index_.size && fi.lastModified() == index_.modified;
}

void ConfigReader::buildIndex(bool plain) {
    index_ = SectionIndex{};
    SectionIndex index;
    index.plain = plain;
    index.path = state_.ConfigurationPath;
    const QFileInfo fi(index.path);
    index.size = fi.size();
    index.modified = fi.lastModified();
    ConfigLineFile file(lineLimit_);
    if (!file.open(index.path)) return; // no index; the read fails to open it too
    Guarded("a read from the top stops at the same failing line, so the headers before it are all it could find", [&] {
        ConfigLineFile::Line raw;
        while (file.next(raw)) {
            // Only a line beginning with "[" can be a header; a plain one
            // shows that before it is decoded.
            if (raw.TooLong || (plain && !raw.Text.startsWith('['))) continue;
            const TextLine line = decodeLine(scrambler_, raw, plain);
            if (line.TooLong || !line.Text.startsWith(QLatin1Char('['))) continue;
            const QString key = UpperLatin1(line.Text);
            if (!index.headers.contains(key)) index.headers.insert(key, {raw.Offset, raw.Number});
        }
    });
    index.made = true;
    index_ = std::move(index);
}

void ConfigReader::ApplySectionLine(const QString &line, bool settingsSection) {
    if (line.isEmpty()) return;
    const QChar first = line.at(0);
    if (first == QLatin1Char(';') || first == QLatin1Char(' ')) return; // comment
    const QString text = trimBlanks(line);
    if (text.isEmpty()) return;
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    if (eq < 0) throw NoEqualsSignError();
    // Blanks before the "=" stay part of the key, so such a key matches
    // nothing and the line is ignored.
    const QString key = UpperLatin1(text.left(eq));
    const QString value = text.mid(eq + 1);
    if (settingsSection) applySettingsKey(key, value);
    else applyDirsifterKey(key, value);
}

void ConfigReader::applySettingsKey(const QString &key, const QString &value) {
    DaemonSettings &s = state_.Settings;
    const auto is = [&](const char *name) { return key == QLatin1String(name); };

    if (is("DIRSIFTTITLE")) {
        if (!value.isEmpty()) ports_.MainWindow->SetCaption(value);
    } else if (is("LOGDIRECTORY")) {
        s.LOGDIRECTORY = value;
    } else if (is("MAXLINESLOGFILE")) {
        s.MAXLINESLOGFILE = value;
    } else if (is("ENABLELOGGING")) {
        s.ENABLELOGGING = ReadNumber16(value);
    } else if (is("ENABLELOGWINDOW")) {
        const int v = ReadNumber16(value); // 0 unchecked, 1 checked, 2 greyed
        if (v < 0 || v > 2) throw InvalidValueError();
        state_.LogWindowEnabled = v == 1;
        ports_.MainWindow->SetLogWindowCheckState(v);
    } else if (is("LOGWINDOWFONT")) {
        ports_.MainWindow->SetLogWindowFont(value);
    } else if (is("LOGWINDOWFONTSIZE")) {
        ports_.MainWindow->SetLogWindowFontSize(ReadNumber(value));
    } else if (is("DAILYLOGGING")) {
        s.DAILYLOGGING = ReadNumber16(value);
    } else if (is("AUTOLOGINTERNALCOMMANDS")) {
        s.AUTOLOGINTERNALCOMMANDS = ReadNumber16(value);
    } else if (is("PROCESSREADONLYFILES")) {
        s.PROCESSREADONLYFILES = ReadNumber16(value);
    } else if (is("INITIALGLOBALSVALUE")) {
        s.INITIALGLOBALSVALUE = value;
    } else if (is("POLLINGRATE")) {
        s.POLLINGRATE = value;
    } else if (is("IDLETIMESTAMP")) {
        s.IDLETIMESTAMP = ReadNumber16(value);
    } else if (is("IDLETIMESTAMPVALUE")) {
        s.IDLETIMESTAMPVALUE = ReadNumber16(value);
    } else if (is("SHOWUNSTABLEMESSAGES")) {
        s.SHOWUNSTABLEMESSAGES = value.isEmpty() || flag1(value);
    } else if (is("GLOBALCONSTANT")) {
        const int i = state_.NextGlobalConstantIndex;
        if (i < 0 || i >= kSlotCount) throw SubscriptError();
        state_.GlobalConstants[i] = value;
        state_.NextGlobalConstantIndex = i + 1;
    } else if (is("USERDEFINEDMODULE")) {
        const QStringList parts = value.isEmpty() ? QStringList() : value.split(QLatin1String(ValueSeparator));
        if (parts.size() < 7) throw SubscriptError();
        UserDefinedModule m;
        m.ModuleName = parts[0];
        m.Program = parts[1];
        m.StartWindowState = parts[2];
        m.TimeoutSeconds = ReadNumber16(parts[3]);
        m.WaitForExit = parts[4];
        m.ErrorOnTimeout = parts[5];
        m.TerminateOnTimeout = parts[6];
        const int index = state_.UserDefinedModuleCount;
        const int count = next16(index);
        if (index < 0) throw SubscriptError();
        // The list holds exactly the modules counted, so a reader walking it
        // sees no left-overs of an earlier load.
        if (state_.UserDefinedModules.size() > index) state_.UserDefinedModules.resize(index);
        while (state_.UserDefinedModules.size() < index) state_.UserDefinedModules.append(UserDefinedModule{});
        state_.UserDefinedModules.append(m);
        state_.UserDefinedModuleCount = count;
    } else if (is("AUTOSTART")) {
        s.AUTOSTART = ReadNumber16(value);
    } else if (is("AUTOSTARTSTATE")) {
        state_.TrayHidden = false;
        s.AUTOSTARTSTATE = ReadNumber16(value);
        if (s.AUTOSTARTSTATE == 4 && s.AUTOSTART == 1) state_.TrayHidden = true;
    } else if (is("REMOTEACCESSPORT")) {
        s.REMOTEACCESSPORT = ReadNumber16(value);
    } else if (is("MONITORPORT")) {
        s.MONITORPORT = ReadNumber16(value);
    } else if (is("COMMUNICATIONTIMEOUT")) {
        s.COMMUNICATIONTIMEOUT = ReadNumber16(value);
    } else if (is("AUTORESTART")) {
        s.AUTORESTART = value;
    } else if (is("ENCRYPTCONFIG")) {
        s.ENCRYPTCONFIG = flag1(value);
    }
}

void ConfigReader::applyDirsifterKey(const QString &key, const QString &value) {
    const int index = state_.DirsifterCount;
    if (index < 0 || index >= state_.Dirsifters.size()) throw SubscriptError();
    Dirsifter &d = state_.Dirsifters[index];
    const auto is = [&](const char *name) { return key == QLatin1String(name); };

    if (is("DESCRIPTION")) {
        d.DESCRIPTION = value;
        d.ParentIndex = -2;
    } else if (is("TRIGGER")) {
        d.TRIGGER = value;
    } else if (is("RUNDAYS")) {
        d.RUNDAYS = value.isEmpty() ? QStringLiteral("1111111") : value;
    } else if (is("SCANDIRECTORY")) {
        d.SCANDIRECTORY = value;
    } else if (is("INCLUDESUBDIR")) {
        d.INCLUDESUBDIR = ReadNumber16(value);
    } else if (is("INPUTFILTER")) {
        d.INPUTFILTER = value;
    } else if (is("REJECTFILTER")) {
        d.REJECTFILTER = value;
    } else if (is("SKIPREJECTED")) {
        d.SKIPREJECTED = ReadBool(value);
    } else if (is("REMOVEREJECTED")) {
        d.REMOVEREJECTED = ReadBool(value);
    } else if (is("MOVEREJECTED")) {
        d.MOVEREJECTED = ReadBool(value);
    } else if (is("MOVEREJECTEDDIRECTORY")) {
        d.MOVEREJECTEDDIRECTORY = value;
    } else if (is("INTERVAL")) {
        d.INTERVAL = value;
    } else if (is("STABLETIMER")) {
        d.STABLETIMER = ReadNumber(value);
    } else if (is("INITIALLOCALSVALUE")) {
        d.INITIALLOCALSVALUE = value;
    } else if (is("SINGLEFILEHANDLING")) {
        d.SINGLEFILEHANDLING = ReadNumber16(value);
    } else if (is("ENABLED")) {
        d.ENABLED = ReadNumber16(value);
    } else if (is("COMMAND")) {
        // Part 0 is the keyword, parts 1..30 its arguments; a line with no
        // part or a 31st argument fails before anything is stored.
        if (value.isEmpty()) throw SubscriptError();
        const QStringList parts = value.split(QLatin1String(ValueSeparator));
        if (parts.size() > kArgSlots) throw SubscriptError();
        const int slot = state_.NextCommandIndex;
        if (slot < 1 || slot > d.CommandCount + 1) throw SubscriptError();
        const int nextSlot = next16(slot);
        ScriptCommand c;
        c.CommandName = parts[0];
        for (qsizetype k = 1; k < parts.size(); ++k) c.Args[k] = parts[k];
        if (d.Commands.size() < d.CommandCount + 2) d.Commands.resize(d.CommandCount + 2);
        d.Commands[slot] = c;
        d.CommandCount = slot;
        state_.NextCommandIndex = nextSlot;
    } else if (is("CONSTANT")) {
        const int i = state_.NextConstantIndex;
        if (i < 0 || i >= kSlotCount) throw SubscriptError();
        d.Constants[i] = value;
        state_.NextConstantIndex = i + 1;
    }
}

} // namespace brv
