#include "engine/variables.h"

#include <QLocale>
#include <optional>
#include <stdexcept>

#include "common/guard.h"
#include "common/number_reader.h"

namespace brv {
namespace {

struct SubscriptError : std::runtime_error {
    SubscriptError() : std::runtime_error("Subscript out of range") {}
};

// Positions in a text are counted in 16 bits: neither the text nor what it
// expands to may pass this. A value that feeds itself (LV1 set to eight
// copies of <LV1>) would otherwise grow without end.
constexpr qsizetype kMaxTextLength = 32767;

QString twoDigits(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

// What one token gives. `fromFileSystem` marks names read from the disk, whose
// own spaces must survive the trim at the ends (a file "a.txt " is not "a.txt").
struct Value {
    QString text;
    bool fromFileSystem = false;
};

// Slot number 1..15 written without leading zeros, or -1.
int slotNumber(QStringView digits) {
    if (digits.isEmpty() || digits.size() > 2 || digits.at(0) == QLatin1Char('0')) return -1;
    int n = 0;
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return -1;
        n = n * 10 + (c.unicode() - '0');
    }
    return n >= 1 && n <= 15 ? n : -1;
}

class Lookup {
public:
    Lookup(EngineContext &ctx, int ds) : ctx_(ctx), ds_(ds) {}

    // nullopt: not a variable, the token goes back as written.
    std::optional<Value> operator()(const QString &name) const {
        if (auto v = fileVariable(name)) return v;
        if (auto v = clockVariable(name)) return v;
        return slotVariable(name);
    }

private:
    const Dirsifter *dirsifter() const {
        if (ds_ < 0 || ds_ >= ctx_.state.Dirsifters.size()) return nullptr;
        return &ctx_.state.Dirsifters.at(ds_);
    }

    std::optional<Value> fileVariable(const QString &name) const {
        enum Field { Full, Path, Name, Ext, NoExt, Sub, ScanDir, Size, Stamp, Total, Current, None };
        static const struct { const char *name; Field field; } kNames[] = {
            {"SCANPATHFILENAME", Full}, {"SCANPATH", Path},          {"FILENAME", Name},
            {"FILENAMEEXT", Ext},       {"FILENAMENOEXT", NoExt},    {"SUBDIR", Sub},
            {"SCANDIR", ScanDir},       {"FILESIZE", Size},          {"FILETIMESTAMP", Stamp},
            {"TOTALFILENUMBER", Total}, {"CURRENTFILENUMBER", Current},
        };
        Field field = None;
        for (const auto &n : kNames)
            if (name == QLatin1String(n.name)) {
                field = n.field;
                break;
            }
        if (field == None) return std::nullopt;

        // Without a queue (a time-triggered Dirsifter) these give nothing.
        const Dirsifter *d = dirsifter();
        if (!d || d->FoundFileCount < 1) return Value{};
        if (field == ScanDir) return Value{ctx_.state.ScanRoot, true};
        if (field == Total) return Value{QString::number(d->FoundFileCount)};
        if (field == Current) return Value{QString::number(d->CurrentFile + 1)};
        if (d->CurrentFile < 0 || d->CurrentFile >= d->FoundFiles.size()) throw SubscriptError();
        const FoundFile &f = d->FoundFiles.at(d->CurrentFile);
        switch (field) {
        case Full: return Value{f.FullPath, true};
        case Path: return Value{f.Directory(), true};
        case Name: return Value{f.FileName(), true};
        case Ext: return Value{f.Extension(), true};
        case NoExt: return Value{f.BaseName(), true};
        case Sub: return Value{f.SubDirectory(), true};
        case Size: return Value{f.FileSize()};
        case Stamp: return Value{f.FileDate()};
        default: return Value{};
        }
    }

    std::optional<Value> clockVariable(const QString &name) const {
        auto is = [&](const char *n) { return name == QLatin1String(n); };
        if (!(is("HH:MM:SS") || is("HH:MM") || is("HH") || is("MM") || is("SS") || is("DD-MMM-YYYY") ||
              is("DD-MM-YYYY") || is("DD") || is("MMM") || is("DATE_MM") || is("YYYY") || is("YY") ||
              is("WEEKNUM") || is("DAYOFWEEK")))
            return std::nullopt;
        // Each token reads the clock at its own moment.
        const QDateTime now = ctx_.clock.Now();
        const QDate d = now.date();
        const QTime t = now.time();
        const QString month = QLocale::system().monthName(d.month(), QLocale::ShortFormat);
        const QString year = QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0'));
        if (is("HH:MM:SS")) return Value{twoDigits(t.hour()) + ':' + twoDigits(t.minute()) + ':' + twoDigits(t.second())};
        if (is("HH:MM")) return Value{twoDigits(t.hour()) + ':' + twoDigits(t.minute())};
        if (is("HH")) return Value{twoDigits(t.hour())};
        if (is("MM")) return Value{twoDigits(t.minute())};
        if (is("SS")) return Value{twoDigits(t.second())};
        if (is("DD-MMM-YYYY")) return Value{twoDigits(d.day()) + '-' + month + '-' + year};
        if (is("DD-MM-YYYY")) return Value{twoDigits(d.day()) + '-' + twoDigits(d.month()) + '-' + year};
        if (is("DD")) return Value{twoDigits(d.day())};
        if (is("MMM")) return Value{month};
        if (is("DATE_MM")) return Value{twoDigits(d.month())};
        if (is("YYYY")) return Value{year};
        if (is("YY")) return Value{twoDigits(d.year() % 100)};
        // Weeks begin on Monday; week 1 is the ISO week 1.
        if (is("WEEKNUM")) return Value{QString::number(d.weekNumber())};
        return Value{QString::number(d.dayOfWeek())}; // DAYOFWEEK: Monday 1 .. Sunday 7
    }

    std::optional<Value> slotVariable(const QString &name) const {
        if (name.size() < 2) return std::nullopt;
        const QStringView prefix = QStringView(name).left(2);
        const bool lc = prefix == QLatin1String("LC"), gc = prefix == QLatin1String("GC");
        const bool lv = prefix == QLatin1String("LV"), gv = prefix == QLatin1String("GV");
        if (!(lc || gc || lv || gv)) return std::nullopt;
        // A family name with anything but 1..15 after it gives nothing.
        const int n = slotNumber(QStringView(name).mid(2));
        if (n < 0) return Value{};
        if (gc) return Value{ctx_.state.GlobalConstants.at(n)};
        if (gv) return Value{ctx_.state.GlobalVariables.at(n - 1)};
        const Dirsifter *d = dirsifter();
        if (!d) return Value{};
        return Value{lc ? d->Constants.at(n) : d->LocalVariables.at(n - 1)};
    }

    EngineContext &ctx_;
    int ds_;
};

} // namespace

QString SubstituteVariables(EngineContext &ctx, const QString &text, int dsIndex) {
    if (dsIndex == -1) dsIndex = ctx.state.CurrentDirsifter;
    // Most of a script's fields name no variable: they only lose their
    // outer blanks, and come back without a copy when they have none.
    if (text.size() <= kMaxTextLength && !text.contains(QLatin1Char('<'))) {
        qsizetype begin = 0, end = text.size();
        while (begin < end && text.at(begin) == QLatin1Char(' ')) ++begin;
        while (end > begin && text.at(end - 1) == QLatin1Char(' ')) --end;
        return begin == 0 && end == text.size() ? text : text.mid(begin, end - begin);
    }
    QString substituted;
    const std::optional<QString> failure = FailureOf([&] {
        if (text.size() > kMaxTextLength) throw OverflowError();
        const Lookup lookup(ctx, dsIndex);
        QString result;
        result.reserve(text.size());
        const auto append = [&result](QStringView piece) {
            if (piece.size() > kMaxTextLength - result.size()) throw OverflowError();
            result.append(piece);
        };
        // The span of the result that came from file-system names; the trim
        // at the ends stops at it.
        qsizetype keepFrom = -1, keepTo = -1;
        const qsizetype len = text.size();
        qsizetype pos = 0;
        while (pos < len) {
            if (text.at(pos) != QLatin1Char('<')) {
                qsizetype next = text.indexOf(QLatin1Char('<'), pos);
                if (next < 0) next = len;
                append(QStringView(text).mid(pos, next - pos));
                pos = next;
                continue;
            }
            const qsizetype close = text.indexOf(QLatin1Char('>'), pos + 1);
            if (close < 0) {
                // No closing bracket: the rest is plain text.
                append(QStringView(text).mid(pos));
                break;
            }
            const QString token = text.mid(pos + 1, close - pos - 1);
            if (const auto value = lookup(token.toUpper())) {
                if (value->fromFileSystem && !value->text.isEmpty()) {
                    if (keepFrom < 0) keepFrom = result.size();
                    keepTo = result.size() + value->text.size();
                }
                append(value->text);
            } else {
                append(QStringView(text).mid(pos, close - pos + 1));
            }
            pos = close + 1;
        }

        qsizetype begin = 0, end = result.size();
        const qsizetype beginLimit = keepFrom < 0 ? end : keepFrom;
        while (begin < beginLimit && result.at(begin) == QLatin1Char(' ')) ++begin;
        const qsizetype endLimit = keepTo < 0 ? begin : keepTo;
        while (end > endLimit && end > begin && result.at(end - 1) == QLatin1Char(' ')) --end;
        substituted = result.mid(begin, end - begin);
    });
    if (failure) ctx.LogDirsifter(QStringLiteral("ERROR: COMMAND-INTERPRETER [") + *failure + QLatin1Char(']'), 2, dsIndex);
    return substituted;
}

} // namespace brv
