#include <QApplication>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

namespace {

QtMessageHandler previousHandler = nullptr;

// The single-thread rule: an object used from a thread that does not own it
// says so in "brimvale.thread", and here that fails the test that did it,
// whichever thread it came from.
void failOnThreadBreach(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (context.category && std::strcmp(context.category, "brimvale.thread") == 0)
        ADD_FAILURE() << "single-thread rule broken: " << text.toStdString();
    if (previousHandler)
        previousHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

} // namespace

int main(int argc, char **argv) {
    // Tests never need a screen, and must never touch the user's own settings.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("BRIMVALE_HEADLESS_BOXES", "1");
    testing::InitGoogleTest(&argc, argv);
    previousHandler = qInstallMessageHandler(failOnThreadBreach);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
