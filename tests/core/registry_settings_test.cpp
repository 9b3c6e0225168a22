/*
 * Checks how window layout, log buffer size and a few switches travel between the registry store
 * and the running daemon. Most tests store values as text, load them, and look for the result in
 * the shared DaemonState or in the fake main window; others save and read the store back. The live
 * Sandbox decides which store is used, so it has to exist before anything reads or writes a
 * setting.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "common/message_box.h"
#include "core/log_buffers_step.h"
#include "core/log_writer.h"
#include "core/registry_settings.h"
#include "test_support.h"
#include "window_fakes.h"

using namespace brv;
using brv::test::FakeMainWindow;

namespace {

// Keeps only the message text of each log line, so tests can compare whole lists of lines without
// regard to the other arguments.
class CapturedLines : public LogBuffers {
public:
    void AddLogLine(const QString &, const QString &message, int, const QString &, int) override { lines << message; }
    QStringList lines;
};

class RegistrySettingsTest : public ::testing::Test {
protected:
    // The log and settings objects are built on state and ports first. The window and line buffer
    // are hooked up in the body, once all members exist.
    RegistrySettingsTest() : log(state, ports, clock), settings(state, ports, log) {
        ports.MainWindow = &main;
        state.DaemonInitialized = true;
        log.SetLogBuffers(&captured);
    }
    // A failed ASSERT here leaves only this helper, not the calling test, which then runs on with
    // the value unset.
    void put(const QString &name, const QString &value) {
        ASSERT_EQ(WriteRegistrySetting(kDaemonRegistryKey, name, value), 0);
    }
    void load() { settings.LoadWindowSettings(); }

    test::Sandbox sandbox; // first: the store's root comes from it
    DaemonState state;
    DaemonPorts ports;
    SystemClock clock;
    LogWriter log;
    RegistrySettings settings;
    FakeMainWindow main;
    CapturedLines captured;
};

} // namespace

TEST_F(RegistrySettingsTest, AnEmptyStoreGivesTheDefaults) {
    // These start values differ from the defaults, so the checks below prove that a load
    // overwrites them and does not merely leave them alone.
    state.LogBufferSize = 12;
    state.MessageBarShown = true;
    state.Layout.MessageWindowOnTop = true;
    load();
    EXPECT_EQ(state.LogBufferSize, 75);
    EXPECT_EQ(main.col1, 500);
    EXPECT_EQ(main.col2, 500);
    EXPECT_EQ(main.top, 0);
    EXPECT_EQ(main.left, 0);
    EXPECT_EQ(main.width, 0); // the window's own minimum takes over from here
    EXPECT_EQ(main.height, 0);
    EXPECT_EQ(state.Layout.MessageWindowLeft, 0);
    EXPECT_EQ(state.Layout.MessageWindowTop, 0);
    EXPECT_EQ(state.Layout.MessageWindowWidth, 2000);
    EXPECT_FALSE(state.Layout.MessageWindowOnTop);
    EXPECT_FALSE(state.MessageBarShown);
    EXPECT_TRUE(state.LaunchPadShown);
    EXPECT_TRUE(state.LaunchPadInfoShown);
}

TEST_F(RegistrySettingsTest, BufferSizeReadings) {
    struct Case { const char *stored; int before; int expected; };
    // Readings outside 1 to 500, or not numeric, give the default 75. Halves round to the even
    // neighbour: 12.5 gives 12, while 13.5 gives 14. Starting from 40 tells a kept value (40) from
    // a default (75).
    const Case cases[] = {
        {"0", 40, 75},     {"501", 40, 75},  {"abc", 40, 75},    {"", 40, 75},      {"12.5", 40, 12},
        {"13.5", 40, 14},  {"  7  ", 40, 7}, {"-5", 40, 75},     {"500", 40, 500},  {"1", 40, 1},
        // Too large for 16 bits: the size in use stays.
        {"99999", 40, 40}, {"1e300", 40, 40},
    };
    for (const Case &c : cases) {
        put(QStringLiteral("BufferSize"), QString::fromLatin1(c.stored));
        // Reset for each case, because the state still holds the result of the previous load.
        state.LogBufferSize = c.before;
        load();
        EXPECT_EQ(state.LogBufferSize, c.expected) << c.stored;
    }
}

TEST_F(RegistrySettingsTest, SwitchesAndLowerBounds) {
    struct Case { const char *name; const char *value; std::function<bool(const DaemonState &, const FakeMainWindow &)> check; };
    // Numbers below a floor fall back to the default: 300 becomes 500 for a column, and 1200
    // becomes 2000 for the message window. The MessageWindow switches are on for "1", whereas
    // ShowLP needs exactly "True"; "true" turns it off, although a missing value leaves it on. A
    // negative window position is accepted.
    const Case cases[] = {
        {"LogColumn1Width", "300", [](auto &, auto &m) { return m.col1 == 500; }},
        {"LogColumn2Width", "2400", [](auto &, auto &m) { return m.col2 == 2400; }},
        {"LogColumn1Width", "not a number", [](auto &, auto &m) { return m.col1 == 500; }},
        {"MessageWindowWidth", "1200", [](auto &s, auto &) { return s.Layout.MessageWindowWidth == 2000; }},
        {"MessageWindowStatus", "True", [](auto &s, auto &) { return !s.MessageBarShown; }},
        {"MessageWindowStatus", "1", [](auto &s, auto &) { return s.MessageBarShown; }},
        {"MessageWindowOnTop", "1", [](auto &s, auto &) { return s.Layout.MessageWindowOnTop; }},
        {"MessageWindowOnTop", "yes", [](auto &s, auto &) { return !s.Layout.MessageWindowOnTop; }},
        {"ShowLP", "true", [](auto &s, auto &) { return !s.LaunchPadShown; }},
        {"ShowLP", "True", [](auto &s, auto &) { return s.LaunchPadShown; }},
        {"ShowLPinfo", "False", [](auto &s, auto &) { return !s.LaunchPadInfoShown; }},
        {"LogWindowLeft", "-300", [](auto &, auto &m) { return m.left == -300; }},
    };
    for (const Case &c : cases) {
        // An empty store for each case, so that no value put by an earlier one is still there. The
        // settings object is built after it for the same reason.
        test::Sandbox fresh;
        put(QString::fromLatin1(c.name), QString::fromLatin1(c.value));
        RegistrySettings s(state, ports, log);
        s.LoadWindowSettings();
        EXPECT_TRUE(c.check(state, main)) << c.name << "=" << c.value;
    }
}

TEST_F(RegistrySettingsTest, SaveThenLoadGivesTheSameLayout) {
    main.SetLogColumns(1900, 6000);
    // The arguments are top, left, width and height, in that order.
    main.SetPlacement(450, 300, 9000, 4500);
    state.LogBufferSize = 120;
    state.MessageBarShown = true;
    state.Layout.MessageWindowLeft = 1500;
    state.Layout.MessageWindowTop = 750;
    state.Layout.MessageWindowWidth = 6000;
    state.Layout.MessageWindowOnTop = true;
    // With true no message box is shown, but the log line checked below is still written.
    settings.SaveWindowSettings(true);
    EXPECT_EQ(ReadRegistrySetting(kDaemonRegistryKey, QStringLiteral("LogColumn1Width")), QStringLiteral("1900"));
    EXPECT_EQ(ReadRegistrySetting(kDaemonRegistryKey, QStringLiteral("MessageWindowStatus")), QStringLiteral("1"));
    EXPECT_EQ(captured.lines, QStringList({"Configuration saved"}));

    // A second state and window that never saw the saved numbers: whatever they hold after the
    // load must have come from the store.
    DaemonState other;
    FakeMainWindow otherWindow;
    DaemonPorts otherPorts;
    otherPorts.MainWindow = &otherWindow;
    RegistrySettings again(other, otherPorts, log);
    again.LoadWindowSettings();
    EXPECT_EQ(other.LogBufferSize, 120);
    EXPECT_EQ(otherWindow.col1, 1900);
    EXPECT_EQ(otherWindow.col2, 6000);
    EXPECT_EQ(otherWindow.top, 450);
    EXPECT_EQ(otherWindow.left, 300);
    EXPECT_EQ(otherWindow.width, 9000);
    EXPECT_EQ(otherWindow.height, 4500);
    EXPECT_TRUE(other.MessageBarShown);
    EXPECT_EQ(other.Layout.MessageWindowLeft, 1500);
    EXPECT_EQ(other.Layout.MessageWindowTop, 750);
    EXPECT_EQ(other.Layout.MessageWindowWidth, 6000);
    EXPECT_TRUE(other.Layout.MessageWindowOnTop);
}

TEST_F(RegistrySettingsTest, WithoutAWindowTheLoadedLayoutIsSavedBack) {
    put(QStringLiteral("LogColumn1Width"), QStringLiteral("2100"));
    put(QStringLiteral("LogWindowWidth"), QStringLiteral("9300"));
    main.hasWindow = false;
    load();
    // The second settings object shares just state, ports and log with the first. With no window
    // to ask and nothing in this store, 2100 and 9300 can only come from what the load left in
    // those shared objects.
    test::Sandbox fresh; // an empty store for the save
    RegistrySettings target(state, ports, log);
    target.SaveWindowSettings(true);
    EXPECT_EQ(ReadRegistrySetting(kDaemonRegistryKey, QStringLiteral("LogColumn1Width")), QStringLiteral("2100"));
    EXPECT_EQ(ReadRegistrySetting(kDaemonRegistryKey, QStringLiteral("LogWindowWidth")), QStringLiteral("9300"));
}

TEST_F(RegistrySettingsTest, AMinimisedWindowKeepsItsPlacement) {
    put(QStringLiteral("LogWindowTop"), QStringLiteral("900"));
    main.minimized = true;
    load();
    // No placement took place at all, although a top of 900 was stored.
    EXPECT_EQ(main.placements, 0);
    EXPECT_EQ(main.col1, 500); // the other steps still run
}

TEST_F(RegistrySettingsTest, AnUnusablePlacementKeepsTheCurrentValue) {
    main.SetPlacement(450, 300, 9000, 4500);
    // A number too large to hold leaves this one field as it is, so top stays 450 while left still
    // moves from 300 to 600. Text that is missing or not a number would give a default instead.
    put(QStringLiteral("LogWindowTop"), QStringLiteral("1e300"));
    put(QStringLiteral("LogWindowLeft"), QStringLiteral("600"));
    put(QStringLiteral("LogWindowWidth"), QStringLiteral("9000"));
    put(QStringLiteral("LogWindowHeight"), QStringLiteral("4500"));
    load();
    EXPECT_EQ(main.top, 450);
    EXPECT_EQ(main.left, 600);
}

TEST_F(RegistrySettingsTest, ASaveThatIsNotSilentSaysSo) {
    // Headless, a box is one "TITLE: text" line on standard error.
    testing::internal::CaptureStderr();
    settings.SaveWindowSettings(true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Reading the captured text ended the first capture, so the second save needs its own.
    testing::internal::CaptureStderr();
    settings.SaveWindowSettings(false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Settings Saved: Settings have been saved!\n");
}

TEST_F(RegistrySettingsTest, AStoreThatCannotBeWrittenLosesOnlyTheWrites) {
    // The root is a plain file: every write fails.
    const QString root = sandbox.write(QStringLiteral("not-a-folder"), "x");
    // The store is passed in explicitly and replaces the sandbox's own. The save still runs to its
    // end and logs its usual line.
    RegistrySettings broken(state, ports, log, RegistryStore(root));
    broken.SaveWindowSettings(true);
    EXPECT_EQ(captured.lines, QStringList({"Configuration saved"}));
    // A direct write returns non-zero, which proves that this root really does refuse writes.
    RegistryStore brokenStore(root);
    EXPECT_NE(WriteRegistrySetting(brokenStore, kDaemonRegistryKey, QStringLiteral("A"), QStringLiteral("1")), 0);
}

TEST(RegistryValues, KeyPathsAndValueLengths) {
    test::Sandbox sandbox;
    EXPECT_EQ(ReadRegistrySetting(kDaemonRegistryKey, QStringLiteral("Missing")), QString());
    // Leading backslashes on the key path do not matter, be it two here or one below. Blanks
    // around the value are gone when it is read back, and the value name is found in either case.
    EXPECT_EQ(WriteRegistrySetting(QStringLiteral("\\\\") + kDaemonRegistryKey, QStringLiteral("Name"),
                                   QStringLiteral("  padded  ")),
              0);
    EXPECT_EQ(ReadRegistrySetting(kDaemonRegistryKey, QStringLiteral("Name")), QStringLiteral("padded"));
    EXPECT_EQ(ReadRegistrySetting(QStringLiteral("\\") + kDaemonRegistryKey, QStringLiteral("name")),
              QStringLiteral("padded"));
    // A scrambled access list runs far past 254 characters and must come back whole.
    const QString longValue = QString(5000, QLatin1Char('A')) + QStringLiteral("END");
    WriteRegistrySetting(kDaemonRegistryKey, QStringLiteral("AccessList"), longValue);
    EXPECT_EQ(ReadRegistrySetting(kDaemonRegistryKey, QStringLiteral("AccessList")), longValue);
}
