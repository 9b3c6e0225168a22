/*
 * Carries the window layout and a few display switches between the registry store and the daemon's
 * state, and applies them to the windows. Loading reads each value as text, turns it into a number
 * or flag with a fallback, puts it in the state and then hands it to the window. Saving goes the
 * other way: it asks the window for its current layout, updates the state and writes from there.
 * Steps that may fail run under their own guards, so the rest still happens. The free functions do
 * the single reads and writes and can be used without the class.
 */
#include "core/registry_settings.h"

#include <cmath>

#include "common/guard.h"
#include "common/message_box.h"
#include "common/number_reader.h"
#include "core/log_writer.h"

namespace brv {
namespace {


// Makes "\\A\B" and "A\B" name the same key. Reading and writing both pass through here, so a
// value is found again however the path was given. Backslashes further in stay, and a path of
// nothing but backslashes becomes empty.
QString withoutLeadingBackslashes(const QString &keyPath) {
    qsizetype i = 0;
    while (i < keyPath.size() && keyPath.at(i) == QLatin1Char('\\')) ++i;
    return keyPath.mid(i);
}

// Blanks only, as the stored values were always trimmed; tabs or line ends
// inside a value are its own business.
QString trimBlanks(const QString &text) {
    // The text kept is the half-open range from b to e. For "  a b " b stops at 2 and e at 5,
    // which gives "a b". For blanks only, b reaches e, the second loop does not run and the result
    // is empty.
    qsizetype b = 0, e = text.size();
    while (b < e && text.at(b) == QLatin1Char(' ')) ++b;
    while (e > b && text.at(e - 1) == QLatin1Char(' ')) --e;
    return text.mid(b, e - b);
}

// Why a step of the window layout may fail without stopping the others.
constexpr const char *kWindowKeepsItsOwn = "a window that cannot take its stored layout keeps its own";
constexpr const char *kLayoutAsKnown = "a window that cannot be asked is saved with the layout last known";

// Far beyond any screen; keeps the pixel arithmetic in range.
constexpr double kMaxTwips = 15.0 * 1000000.0;

} // namespace

// A value that is missing, one that cannot be read and one of blanks only all come back as an
// empty string; a caller cannot tell them apart.
QString ReadRegistrySetting(const RegistryStore &store, const QString &keyPath, const QString &valueName) {
    std::optional<QString> v;
    Guarded("a setting that cannot be read reads as none",
            [&] { v = store.Read(withoutLeadingBackslashes(keyPath), valueName); });
    return v ? trimBlanks(*v) : QString();
}

// Returns 0 when the value was written and 1 when it was not, so the result must not be tested as
// if it were a success flag. A refusal by the store and a write that breaks off both give 1.
int WriteRegistrySetting(RegistryStore &store, const QString &keyPath, const QString &valueName, const QString &value) {
    bool written = false;
    Guarded("a setting that cannot be written is reported as not written",
            [&] { written = store.Write(withoutLeadingBackslashes(keyPath), valueName, value); });
    return written ? 0 : 1;
}

QString ReadRegistrySetting(const QString &keyPath, const QString &valueName) {
    return ReadRegistrySetting(RegistryStore(), keyPath, valueName);
}

int WriteRegistrySetting(const QString &keyPath, const QString &valueName, const QString &value) {
    // Needs a name because the other overload takes the store by non-const reference, which cannot
    // bind to a temporary.
    RegistryStore store;
    return WriteRegistrySetting(store, keyPath, valueName, value);
}

std::optional<int> TwipsReading(const QString &text) {
    const double v = ReadNumber(text);
    // Both tests must come before the cast, since converting a NaN or an out-of-range double to
    // int is undefined. The limit holds for both signs: 15000000 passes, 15000001 gives no
    // reading.
    if (!std::isfinite(v) || std::fabs(v) > kMaxTwips) return std::nullopt;
    // In the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes
    // 4.
    return static_cast<int>(std::nearbyint(v));
}

RegistrySettings::RegistrySettings(DaemonState &state, DaemonPorts &ports, LogWriter &log, RegistryStore store)
    : state_(state), ports_(ports), log_(log), store_(std::move(store)) {}

// Can run more than once: numbers without a usable reading keep what the state holds, while the
// switches are set anew from the store each time.
void RegistrySettings::LoadWindowSettings() {
    WindowLayout &layout = state_.Layout;
    MainWindowPort &window = *ports_.MainWindow;

    // A reading beyond 16 bits keeps the size we have; then the range check
    // puts anything unusable back to the default.
    state_.LogBufferSize = ReadNumber16Value(read(QStringLiteral("BufferSize"))).value_or(state_.LogBufferSize);
    // 1 and 500 are still accepted; 0 or 501 becomes 75. The check also covers a size carried over
    // from the state.
    if (state_.LogBufferSize < 1 || state_.LogBufferSize > 500) state_.LogBufferSize = 75;
    Guarded(kWindowKeepsItsOwn, [&] {
        // Both widths are read before the layout changes, so a read that breaks off leaves the old
        // pair intact. The layout is set before the window is asked, so a window that fails does
        // not lose the stored widths. A stored 300 is raised to 500.
        int first = layout.LogColumn1Width, second = layout.LogColumn2Width;
        if (auto w = TwipsReading(read(QStringLiteral("LogColumn1Width")))) first = std::max(*w, 500);
        if (auto w = TwipsReading(read(QStringLiteral("LogColumn2Width")))) second = std::max(*w, 500);
        layout.LogColumn1Width = first;
        layout.LogColumn2Width = second;
        window.SetLogColumns(first, second);
    });
    Guarded(kWindowKeepsItsOwn, [&] {
        // Leaves only this guarded step; the message window and the switches below are still
        // loaded.
        if (window.IsMinimizedOrMaximized()) return;
        int top = layout.LogWindowTop, left = layout.LogWindowLeft;
        int width = layout.LogWindowWidth, height = layout.LogWindowHeight;
        // The answer is ignored on purpose of precedence: a stored value wins, then what the
        // window reports, then the layout already known.
        window.GetPlacement(top, left, width, height);
        if (auto v = TwipsReading(read(QStringLiteral("LogWindowTop")))) top = *v;
        if (auto v = TwipsReading(read(QStringLiteral("LogWindowLeft")))) left = *v;
        if (auto v = TwipsReading(read(QStringLiteral("LogWindowWidth")))) width = *v;
        if (auto v = TwipsReading(read(QStringLiteral("LogWindowHeight")))) height = *v;
        layout.LogWindowTop = top;
        layout.LogWindowLeft = left;
        layout.LogWindowWidth = width;
        layout.LogWindowHeight = height;
        window.SetPlacement(top, left, width, height);
    });
    if (auto v = TwipsReading(read(QStringLiteral("MessageWindowLeft")))) layout.MessageWindowLeft = *v;
    if (auto v = TwipsReading(read(QStringLiteral("MessageWindowTop")))) layout.MessageWindowTop = *v;
    // The floor applies only to a stored width: 1200 becomes 2000, while a missing value leaves
    // the known width as it is.
    if (auto v = TwipsReading(read(QStringLiteral("MessageWindowWidth")))) layout.MessageWindowWidth = std::max(*v, 2000);
    // Anything but "1", a missing value included, switches this off; the earlier setting is not
    // kept.
    layout.MessageWindowOnTop = read(QStringLiteral("MessageWindowOnTop")) == QLatin1String("1");
    state_.MessageBarShown = read(QStringLiteral("MessageWindowStatus")) == QLatin1String("1");
    {
        QString v = read(QStringLiteral("ShowLPinfo"));
        // A missing value counts as on. The comparison is exact, so "true" or "1" switches it off.
        if (v.isEmpty()) v = QStringLiteral("True");
        state_.LaunchPadInfoShown = v == QLatin1String("True");
    }
    {
        QString v = read(QStringLiteral("ShowLP"));
        if (v.isEmpty()) v = QStringLiteral("True");
        state_.LaunchPadShown = v == QLatin1String("True");
    }
    if (state_.LaunchPadShown)
        Guarded("a pad that cannot be shown stays hidden; the daemon is not concerned",
                [&] { ports_.LaunchPad->ShowLaunchPad(); });
    // Counted before the callback runs, so the callback already finds the new count, and counted
    // even when a window step above failed.
    ++layout.LoadCount;
    Guarded(kWindowKeepsItsOwn, [&] {
        if (layoutApplied_) layoutApplied_();
    });
}

// silent suppresses only the message box; the values are written and the log line is requested
// either way.
void RegistrySettings::SaveWindowSettings(bool silent) {
    WindowLayout &layout = state_.Layout;
    MainWindowPort &window = *ports_.MainWindow;
    const auto num = [](int v) { return QString::number(v); };

    // Each value is written on its own: one the store refuses does not keep
    // the others from being saved.
    write(QStringLiteral("BufferSize"), num(state_.LogBufferSize));
    Guarded(kLayoutAsKnown, [&] {
        // The window fills local copies, so one that says no or fails half-way leaves the known
        // widths untouched for the writes below.
        int first = layout.LogColumn1Width, second = layout.LogColumn2Width;
        if (window.GetLogColumns(first, second)) {
            layout.LogColumn1Width = first;
            layout.LogColumn2Width = second;
        }
    });
    write(QStringLiteral("LogColumn1Width"), num(layout.LogColumn1Width));
    write(QStringLiteral("LogColumn2Width"), num(layout.LogColumn2Width));
    Guarded(kLayoutAsKnown, [&] {
        int top = layout.LogWindowTop, left = layout.LogWindowLeft;
        int width = layout.LogWindowWidth, height = layout.LogWindowHeight;
        if (window.GetPlacement(top, left, width, height)) {
            layout.LogWindowTop = top;
            layout.LogWindowLeft = left;
            layout.LogWindowWidth = width;
            layout.LogWindowHeight = height;
        }
    });
    write(QStringLiteral("LogWindowTop"), num(layout.LogWindowTop));
    write(QStringLiteral("LogWindowLeft"), num(layout.LogWindowLeft));
    write(QStringLiteral("LogWindowWidth"), num(layout.LogWindowWidth));
    write(QStringLiteral("LogWindowHeight"), num(layout.LogWindowHeight));
    write(QStringLiteral("MessageWindowLeft"), num(layout.MessageWindowLeft));
    write(QStringLiteral("MessageWindowTop"), num(layout.MessageWindowTop));
    write(QStringLiteral("MessageWindowWidth"), num(layout.MessageWindowWidth));
    // Must stay "1" for on, the only text LoadWindowSettings takes as such.
    write(QStringLiteral("MessageWindowStatus"), state_.MessageBarShown ? QStringLiteral("1") : QStringLiteral("0"));
    write(QStringLiteral("MessageWindowOnTop"), layout.MessageWindowOnTop ? QStringLiteral("1") : QStringLiteral("0"));
    if (!silent)
        Guarded("the box only tells the operator; the settings are saved", [&] {
            MessageBoxes::Show(QStringLiteral("Settings Saved"), QStringLiteral("Settings have been saved!"),
                               MessageIcon::Information);
        });
    // Guarded apart from the box, so a box that fails does not cost the log line. WriteLog drops
    // the line while the daemon is not initialized.
    Guarded("a line that cannot be logged is lost; the settings are saved",
            [&] { log_.WriteLog(QStringLiteral("S"), QStringLiteral("Configuration saved"), 0); });
}

} // namespace brv
