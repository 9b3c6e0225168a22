/*
 * These tests check how folder changes become log lines, how a watch is started and ended, and how
 * a window hands notifications on. A change below the temporary desktop folder reaches the window
 * as a ShellNotifyEvent, is formatted and written through the LogWriter, and lands in the fake
 * message bar, where texts() reads it back. Delivery needs a running event loop, so the watch
 * tests wait or settle before they look. The formatting and subclassing tests skip the disk and
 * feed notifications in directly.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include "common/date_time.h"
#include "core/log_writer.h"
#include "core/null_ports.h"
#include "desktop/shell_notify.h"
#include "test_support.h"

using namespace brv;
using namespace brv::test;

namespace {

struct Lines : NullMessageBar {
    void ShowLogLine(int, int, const QString &text) override { lines << text; }
    QStringList lines;
};

// A window that counts the notifications that reach its own handling.
class Window : public QObject {
public:
    int seen = 0;
    bool event(QEvent *e) override {
        // Event filters run before event(), so the count rises only if nothing on the way has
        // swallowed the notification.
        if (e->type() == ShellNotifyEvent::kType) ++seen;
        return QObject::event(e);
    }
};

// The main window's facility over a temporary folder standing in for the
// desktop; log lines are read back from the message bar.
struct NotifyFixture {
    // The log is built before the port and the flags are set below, so the fixture relies on it
    // seeing later changes to ports and state.
    NotifyFixture() : clock(QDateTime(QDate(2024, 3, 5), QTime(8, 30, 15))), log(state, ports, clock) {
        ports.MessageBar = &bar;
        state.MessageBarShown = true;
        state.DaemonInitialized = true;
        desktop = box.file(QStringLiteral("Desktop"));
        // The folder has to exist before InitShellNotify, because registration fails on a missing
        // one.
        QDir().mkpath(desktop);
        facility = std::make_unique<MainShellNotify>(window, log, desktop);
    }
    // The logged texts, without the prefix the bar puts before them.
    QStringList texts() const {
        QStringList out;
        // The cut comes after the first "] ", so a later one inside the text survives: "[p] a] b"
        // gives "a] b".
        for (const QString &l : bar.lines) out << l.mid(l.indexOf(QStringLiteral("] ")) + 2);
        return out;
    }
    // Dispatches until `line` was logged, or a few seconds went by.
    bool waitFor(const QString &line) {
        // The whole history is searched, so a line that was logged earlier ends the wait at once.
        // Wait for a line that is new to the step.
        return test::WaitUntil([&] { return texts().contains(line); }, 5000);
    }

    // Members are destroyed in reverse order: the facility goes before the window and log it was
    // given, and the folder goes last.
    Sandbox box;
    QString desktop;
    DaemonState state;
    DaemonPorts ports;
    Lines bar;
    FixedClock clock;
    LogWriter log;
    Window window;
    std::unique_ptr<MainShellNotify> facility;
};

ShellItem path(const char *p) { return ShellItem::FromPath(QString::fromLatin1(p)); }
ShellItem value(qint64 v) { return ShellItem::FromValue(v); }

} // namespace

TEST(ShellNotifyFormat, EventNames) {
    // Codes are matched as whole values, not bit by bit: 0x3 is 0x1 and 0x2 together, yet it has
    // no name, while listed combinations such as 0x2381F have their own.
    const struct { quint32 code; const char *name; } cases[] = {
        {0x1, "SHCNE_RENAMEITEM"}, {0x2, "SHCNE_CREATE"},        {0x10, "SHCNE_RMDIR"},
        {0x2381F, "SHCNE_DISKEVENTS"}, {0xC0581E0, "SHCNE_GLOBALEVENTS"}, {0x7FFFFFFF, "SHCNE_ALLEVENTS"},
        {0x80000000u, "SHCNE_INTERRUPT"}, {0x3, ""},             {0, ""},
    };
    for (const auto &c : cases) EXPECT_EQ(ShellEventName(c.code), QString::fromLatin1(c.name)) << c.code;
}

TEST(ShellNotifyFormat, LinesByEvent) {
    // A second item of {} is absent and adds no lines, but ShellItem{true, QString(), 0} is
    // present without a path and is reported as invalid. For 0x40000 the value is a drive mask
    // with bit 0 as A: 0b1101 has bits 0, 2 and 3 set, giving A, C and D. For 0x4000000 the first
    // value picks the second line and the second item is its operand. An event without a name
    // still lists its items, after an empty first line.
    const struct { ShellNotification n; QStringList lines; } cases[] = {
        {{0x2, path("/home/u/Desktop/a.txt"), {}},
         {"SHCNE_CREATE", "first item displayname: a.txt", "first item path: /home/u/Desktop/a.txt"}},
        {{0x1, path("/d/old.txt"), path("/d/new.txt")},
         {"SHCNE_RENAMEITEM", "first item displayname: old.txt", "first item path: /d/old.txt",
          "second item displayname: new.txt", "second item path: /d/new.txt"}},
        {{0x4, ShellItem{true, QString(), 0}, {}}, {"SHCNE_DELETE", "first item is invalid"}},
        {{0x123, path("/d/x"), {}}, {"", "first item displayname: x", "first item path: /d/x"}},
        {{0x8000, value(17), {}}, {"SHCNE_UPDATEIMAGE", "Index of image in system imagelist: 17"}},
        {{0x40000, value(0b1101), {}}, {"SHCNE_FREESPACE", "A:\\", "C:\\", "D:\\"}},
        {{0x40000, value(0), {}}, {"SHCNE_FREESPACE"}},
        {{0x4000000, value(2), path("/d/sub")},
         {"SHCNE_EXTENDED_EVENT", "SHCNEE_ORDERCHANGED", "changed item displayname: sub", "changed item path: /d/sub"}},
        {{0x4000000, value(2), ShellItem{true, QString(), 0}},
         {"SHCNE_EXTENDED_EVENT", "SHCNEE_ORDERCHANGED", "changed item is invalid"}},
        {{0x4000000, value(2), {}}, {"SHCNE_EXTENDED_EVENT", "SHCNEE_ORDERCHANGED"}},
        {{0x4000000, value(4), value(99)}, {"SHCNE_EXTENDED_EVENT", "SHCNEE_MSI_CHANGE", "product code: 99"}},
        {{0x4000000, value(5), value(-3)}, {"SHCNE_EXTENDED_EVENT", "SHCNEE_MSI_UNINSTALL", "product code: -3"}},
        {{0x4000000, value(9), value(7)}, {"SHCNE_EXTENDED_EVENT", "unknown extended event", "shns.dwItem2: 7"}},
    };
    for (const auto &c : cases) EXPECT_EQ(FormatShellNotification(c.n), c.lines) << c.lines.join(QLatin1Char('|')).toStdString();
}

TEST(ShellNotifyWatch, ChangesOnTheDesktopAreLoggedByName) {
    NotifyFixture f;
    f.facility->InitShellNotify();
    ASSERT_NE(f.facility->notify().NotificationId(), 0);
    EXPECT_TRUE(WindowSubclasser::IsSubclassed(&f.window));

    const QString a = f.box.write(QStringLiteral("Desktop/a.txt"), "A");
    // The path is the last line of its block, so once it is there the event and display name lines
    // can be read too.
    ASSERT_TRUE(f.waitFor(QStringLiteral("first item path: ") + a));
    QStringList t = f.texts();
    const int at = t.indexOf(QStringLiteral("SHCNE_CREATE"));
    ASSERT_GE(at, 0);
    EXPECT_EQ(t.mid(at, 3), (QStringList{"SHCNE_CREATE", "first item displayname: a.txt", "first item path: " + a}));
    // Writing the file also logs an update. Waiting for it keeps it from trailing into the rename
    // step.
    ASSERT_TRUE(f.waitFor(QStringLiteral("SHCNE_UPDATEITEM")));

    const QString b = f.desktop + QStringLiteral("/b.txt");
    ASSERT_TRUE(QFile::rename(a, b));
    ASSERT_TRUE(f.waitFor(QStringLiteral("second item path: ") + b));
    t = f.texts();
    const int ren = t.indexOf(QStringLiteral("SHCNE_RENAMEITEM"));
    ASSERT_GE(ren, 0);
    // Both names must come in one block of five lines; a delete followed by a create would fail
    // here.
    EXPECT_EQ(t.mid(ren, 5), (QStringList{"SHCNE_RENAMEITEM", "first item displayname: a.txt", "first item path: " + a,
                                          "second item displayname: b.txt", "second item path: " + b}));

    // Below the desktop too, including folders made after the start.
    const QString sub = f.desktop + QStringLiteral("/sub");
    ASSERT_TRUE(QDir().mkdir(sub));
    // The new folder must have been reported before a file goes into it, so that the inner file is
    // a change of its own.
    ASSERT_TRUE(f.waitFor(QStringLiteral("first item path: ") + sub));
    EXPECT_TRUE(f.texts().contains(QStringLiteral("SHCNE_MKDIR")));
    const QString inner = f.box.write(QStringLiteral("Desktop/sub/inner.txt"), "x");
    ASSERT_TRUE(f.waitFor(QStringLiteral("first item path: ") + inner));

    ASSERT_TRUE(QFile::remove(b));
    ASSERT_TRUE(f.waitFor(QStringLiteral("SHCNE_DELETE")));
    // Moved away from the desktop: gone from it.
    ASSERT_TRUE(QFile::rename(inner, f.box.file(QStringLiteral("away.txt"))));
    // Removing b.txt already logged one delete, so waiting for the line alone would return at
    // once. The count of 2 waits for the move.
    EXPECT_TRUE(test::WaitUntil([&f] { return f.texts().count(QStringLiteral("SHCNE_DELETE")) == 2; }, 5000));
    // The wait looks just for the event line, so the block's path line must already be in the log
    // by then.
    EXPECT_EQ(f.texts().last(), QStringLiteral("first item path: ") + inner);
    // Each reached the window's own handling as well.
    EXPECT_GT(f.window.seen, 0);
}

TEST(ShellNotifyWatch, InitTwiceRegistersOnceAndResetEndsEverything) {
    NotifyFixture f;
    f.facility->InitShellNotify();
    const int id = f.facility->notify().NotificationId();
    f.facility->InitShellNotify();
    EXPECT_EQ(f.facility->notify().NotificationId(), id);

    const QString a = f.box.write(QStringLiteral("Desktop/a.txt"), "A");
    ASSERT_TRUE(f.waitFor(QStringLiteral("first item path: ") + a));
    // A second registration would log the same file again a little later; without this pause the
    // count could be taken too early.
    test::Settle(150);
    EXPECT_EQ(f.texts().count(QStringLiteral("SHCNE_CREATE")), 1);

    f.facility->ResetShellNotify();
    EXPECT_EQ(f.facility->notify().NotificationId(), 0);
    EXPECT_FALSE(WindowSubclasser::IsSubclassed(&f.window));
    // The reset has already unregistered, so there is nothing left to end and the call returns
    // false.
    EXPECT_FALSE(f.facility->notify().UnregisterShellNotify());
    const int before = f.bar.lines.size();
    f.box.write(QStringLiteral("Desktop/later.txt"), "L");
    test::Settle(150);
    EXPECT_EQ(f.bar.lines.size(), before);

    // Started again after a reset, it works as the first time.
    f.facility->InitShellNotify();
    EXPECT_NE(f.facility->notify().NotificationId(), 0);
    const QString c = f.box.write(QStringLiteral("Desktop/c.txt"), "C");
    EXPECT_TRUE(f.waitFor(QStringLiteral("first item path: ") + c));
}

TEST(ShellNotifyWatch, AMissingDesktopFolderRegistersNothing) {
    Sandbox box;
    Window window;
    ShellNotify notify(box.file(QStringLiteral("nowhere")));
    EXPECT_FALSE(notify.RegisterShellNotify(&window));
    EXPECT_EQ(notify.NotificationId(), 0);
    // Braces are needed here: with parentheses the line would declare a function.
    ShellNotify none{QString()};
    EXPECT_FALSE(none.RegisterShellNotify(&window));
}

TEST(WindowSubclassing, OnlyASubclassedWindowHandsNotificationsOn) {
    QList<quint32> handled;
    WindowSubclasser subclasser([&handled](QObject *, const ShellNotification &n) { handled << n.Event; });
    Window window, owner;
    const auto send = [&window](quint32 event) {
        // sendEvent delivers before it returns and does not take ownership, so the event can live
        // on the stack and results can be checked straight away.
        ShellNotifyEvent e(ShellNotification{event, {}, {}});
        QCoreApplication::sendEvent(&window, &e);
    };
    send(0x2);
    EXPECT_TRUE(handled.isEmpty());
    EXPECT_EQ(window.seen, 1);

    EXPECT_TRUE(subclasser.SubclassWindow(&window, &owner));
    EXPECT_TRUE(subclasser.SubclassWindow(&window));  // already: nothing more
    // The second call named no owner, and must not replace the one set by the first.
    EXPECT_EQ(window.property("ObjectPtr").value<QObject *>(), &owner);
    send(0x4);
    EXPECT_EQ(handled, QList<quint32>{0x4});
    EXPECT_EQ(window.seen, 2);  // and still passed on

    EXPECT_TRUE(subclasser.UnsubclassWindow(&window));
    EXPECT_FALSE(subclasser.UnsubclassWindow(&window));
    EXPECT_FALSE(window.property("ObjectPtr").isValid());
    send(0x8);
    EXPECT_EQ(handled.size(), 1);

    EXPECT_FALSE(subclasser.SubclassWindow(nullptr));
    EXPECT_EQ(subclasser.WindowsHeld(), 0);
    // A window that goes away while subclassed leaves nothing behind: a
    // daemon that makes and closes windows for months holds none of them.
    Window stays;
    EXPECT_TRUE(subclasser.SubclassWindow(&stays));
    // The windows are deleted without being unsubclassed first. Entries left behind would add up
    // over the rounds, and the held count would no longer return to 1, which is the entry for
    // stays.
    for (int i = 0; i < 3; ++i) {
        auto *gone = new Window;
        EXPECT_TRUE(subclasser.SubclassWindow(gone));
        EXPECT_EQ(subclasser.WindowsHeld(), 2);
        delete gone;
        EXPECT_EQ(subclasser.WindowsHeld(), 1);
    }
    send(0x10);
    EXPECT_EQ(handled.size(), 1);  // the unsubclassed window stays unserved
    EXPECT_TRUE(WindowSubclasser::IsSubclassed(&stays));
}
