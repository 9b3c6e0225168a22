/*
 * Sends a message to the one presenter shared by the process, or, when none is set or the run is
 * headless, prints it to standard error and returns the caller's default answer without waiting.
 */
#include "common/message_box.h"

#include <QGuiApplication>
#include <cstdio>

namespace brv {
namespace {
// Built on first use, so it is ready even for a call made during static initialisation.
MessageBoxes::Presenter &presenter() {
    static MessageBoxes::Presenter p;
    return p;
}
} // namespace

bool MessageBoxes::Headless() {
    // Any non-empty value counts, even "0".
    if (!qEnvironmentVariableIsEmpty("BRIMVALE_HEADLESS_BOXES")) return true;
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return true;
    // Either variable alone is enough to count as a screen.
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void MessageBoxes::SetPresenter(Presenter p) { presenter() = std::move(p); }

MessageAnswer MessageBoxes::Show(const QString &title, const QString &text, MessageIcon icon,
                                 MessageButtons buttons, MessageAnswer defaultAnswer) {
    // Headless is asked on every call and overrides an installed presenter.
    if (presenter() && !Headless()) return presenter()(title, text, icon, buttons, defaultAnswer);
    PrintLine(title, text);
    return defaultAnswer;
}

void MessageBoxes::PrintLine(const QString &title, const QString &text) {
    QString flat = text;
    flat.replace(QLatin1String("\r\n"), QLatin1String(" | "));
    std::fprintf(stderr, "%s: %s\n", title.toLocal8Bit().constData(), flat.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace brv
