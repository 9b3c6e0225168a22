#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    // Tests never need a screen, and must never touch the user's own settings.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("BRIMVALE_HEADLESS_BOXES", "1");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
