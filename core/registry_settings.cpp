#include "core/registry_settings.h"

#include <cmath>

#include "common/guard.h"
#include "common/message_box.h"
#include "common/number_reader.h"
#include "core/log_writer.h"

namespace brv {
namespace {


QString withoutLeadingBackslashes(const QString &keyPath) {
    qsizetype i = 0;
    while (i < keyPath.size() && keyPath.at(i) == QLatin1Char('\\')) ++i;
    return keyPath.mid(i);
}

// Blanks only, as the stored values were always trimmed; tabs or line ends
// inside a value are its own business.
QString trimBlanks(const QString &text) {
    qsizetype b = 0, e = text.size();
    while (b < e && text.at(b) == QLatin1Char(' ')) ++b;
    while (e > b && text.at(e - 1) == QLatin1Char(' ')) --e;
    return text.mid(b, e - b);
}

// Far beyond any screen; keeps the pixel arithmetic in range.
constexpr double kMaxTwips = 15.0 * 1000000.0;

} // namespace

QString ReadRegistrySetting(const RegistryStore &store, const QString &keyPath, const QString &valueName) {
    try {
        const std::optional<QString> v = store.Read(withoutLeadingBackslashes(keyPath), valueName);
        return v ? trimBlanks(*v) : QString();
    } catch (...) { // Boundary: no value.
        return QString();
    }
}

int WriteRegistrySetting(RegistryStore &store, const QString &keyPath, const QString &valueName, const QString &value) {
    try {
        return store.Write(withoutLeadingBackslashes(keyPath), valueName, value) ? 0 : 1;
    } catch (...) { // Boundary: not written.
        return 1;
    }
}

QString ReadRegistrySetting(const QString &keyPath, const QString &valueName) {
    return ReadRegistrySetting(RegistryStore(), keyPath, valueName);
}

int WriteRegistrySetting(const QString &keyPath, const QString &valueName, const QString &value) {
    RegistryStore store;
    return WriteRegistrySetting(store, keyPath, valueName, value);
}

std::optional<int> TwipsReading(const QString &text) {
    const double v = ReadNumber(text);
    if (!std::isfinite(v) || std::fabs(v) > kMaxTwips) return std::nullopt;
    return static_cast<int>(std::nearbyint(v));
}

RegistrySettings::RegistrySettings(DaemonState &state, DaemonPorts &ports, LogWriter &log, RegistryStore store)
    : state_(state), ports_(ports), log_(log), store_(std::move(store)) {}

void RegistrySettings::LoadWindowSettings() {
    WindowLayout &layout = state_.Layout;
    MainWindowPort &window = *ports_.MainWindow;

    Guarded([&] {
        // A reading beyond 16 bits keeps the size we have; then the range
        // check puts anything unusable back to the default.
        try {
            state_.LogBufferSize = ReadNumber16(read(QStringLiteral("BufferSize")));
        } catch (const OverflowError &) {
        }
        if (state_.LogBufferSize < 1 || state_.LogBufferSize > 500) state_.LogBufferSize = 75;
    });
    Guarded([&] {
        int first = layout.LogColumn1Width, second = layout.LogColumn2Width;
        if (auto w = TwipsReading(read(QStringLiteral("LogColumn1Width")))) first = std::max(*w, 500);
        if (auto w = TwipsReading(read(QStringLiteral("LogColumn2Width")))) second = std::max(*w, 500);
        layout.LogColumn1Width = first;
        layout.LogColumn2Width = second;
        window.SetLogColumns(first, second);
    });
    Guarded([&] {
        if (window.IsMinimizedOrMaximized()) return;
        int top = layout.LogWindowTop, left = layout.LogWindowLeft;
        int width = layout.LogWindowWidth, height = layout.LogWindowHeight;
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
    Guarded([&] {
        if (auto v = TwipsReading(read(QStringLiteral("MessageWindowLeft")))) layout.MessageWindowLeft = *v;
        if (auto v = TwipsReading(read(QStringLiteral("MessageWindowTop")))) layout.MessageWindowTop = *v;
        if (auto v = TwipsReading(read(QStringLiteral("MessageWindowWidth")))) layout.MessageWindowWidth = std::max(*v, 2000);
    });
    Guarded([&] { layout.MessageWindowOnTop = read(QStringLiteral("MessageWindowOnTop")) == QLatin1String("1"); });
    Guarded([&] { state_.MessageBarShown = read(QStringLiteral("MessageWindowStatus")) == QLatin1String("1"); });
    Guarded([&] {
        QString v = read(QStringLiteral("ShowLPinfo"));
        if (v.isEmpty()) v = QStringLiteral("True");
        state_.LaunchPadInfoShown = v == QLatin1String("True");
    });
    Guarded([&] {
        QString v = read(QStringLiteral("ShowLP"));
        if (v.isEmpty()) v = QStringLiteral("True");
        state_.LaunchPadShown = v == QLatin1String("True");
        if (state_.LaunchPadShown) ports_.LaunchPad->ShowLaunchPad();
    });
    ++layout.LoadCount;
    Guarded([&] {
        if (layoutApplied_) layoutApplied_();
    });
}

void RegistrySettings::SaveWindowSettings(bool silent) {
    WindowLayout &layout = state_.Layout;
    MainWindowPort &window = *ports_.MainWindow;
    const auto num = [](int v) { return QString::number(v); };

    Guarded([&] { write(QStringLiteral("BufferSize"), num(state_.LogBufferSize)); });
    Guarded([&] {
        int first = layout.LogColumn1Width, second = layout.LogColumn2Width;
        if (window.GetLogColumns(first, second)) {
            layout.LogColumn1Width = first;
            layout.LogColumn2Width = second;
        }
        write(QStringLiteral("LogColumn1Width"), num(first));
        write(QStringLiteral("LogColumn2Width"), num(second));
    });
    Guarded([&] {
        int top = layout.LogWindowTop, left = layout.LogWindowLeft;
        int width = layout.LogWindowWidth, height = layout.LogWindowHeight;
        if (window.GetPlacement(top, left, width, height)) {
            layout.LogWindowTop = top;
            layout.LogWindowLeft = left;
            layout.LogWindowWidth = width;
            layout.LogWindowHeight = height;
        }
        write(QStringLiteral("LogWindowTop"), num(top));
        write(QStringLiteral("LogWindowLeft"), num(left));
        write(QStringLiteral("LogWindowWidth"), num(width));
        write(QStringLiteral("LogWindowHeight"), num(height));
    });
    Guarded([&] {
        write(QStringLiteral("MessageWindowLeft"), num(layout.MessageWindowLeft));
        write(QStringLiteral("MessageWindowTop"), num(layout.MessageWindowTop));
        write(QStringLiteral("MessageWindowWidth"), num(layout.MessageWindowWidth));
    });
    Guarded([&] { write(QStringLiteral("MessageWindowStatus"), state_.MessageBarShown ? QStringLiteral("1") : QStringLiteral("0")); });
    Guarded([&] { write(QStringLiteral("MessageWindowOnTop"), layout.MessageWindowOnTop ? QStringLiteral("1") : QStringLiteral("0")); });
    if (!silent)
        Guarded([&] {
            MessageBoxes::Show(QStringLiteral("Settings Saved"), QStringLiteral("Settings have been saved!"),
                               MessageIcon::Information);
        });
    Guarded([&] { log_.WriteLog(QStringLiteral("S"), QStringLiteral("Configuration saved"), 0); });
}

} // namespace brv
