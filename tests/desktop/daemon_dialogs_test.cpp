/*
 * Drives the buffer-size dialog and the about box headlessly, once through DaemonDialogs and once
 * as bare widgets. The typed text runs from the text box through the range check to the registry,
 * the daemon state and the callback that clears the log window, and the tests look at each of
 * these ends. The fixture fills the log with two lines first, so that "nothing changed" can be
 * told from "cleared". Dialogs are held in QPointers, which turn null on deletion, and events must
 * be settled before focus or deletion is checked.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>

#include "common/date_time.h"
#include "core/log_window.h"
#include "core/log_writer.h"
#include "core/null_ports.h"
#include "core/registry_settings.h"
#include "common_ui/about_box.h"
#include "common_ui/buffer_size_dialog.h"
#include "desktop/daemon_dialogs.h"
#include "test_support.h"

using namespace brv;

namespace {

// Every message box shown, as the headless helper writes it: one
// "TITLE: text" line on standard error.
class CapturedBoxes {
public:
    // Only one stderr capture may run at a time, so an object of this class must end before the
    // next one starts. The loop that builds one per round relies on the destructor for that.
    CapturedBoxes() { testing::internal::CaptureStderr(); }
    ~CapturedBoxes() { testing::internal::GetCapturedStderr(); }
    // The boxes shown since the last call.
    QStringList take() {
        // Reading the capture also ends it, so it is started again below; the destructor needs one
        // running. Lines with another beginning, such as Qt warnings and the empty piece after the
        // last newline, are dropped.
        QStringList lines = QString::fromStdString(testing::internal::GetCapturedStderr()).split(QLatin1Char('\n'));
        lines.removeIf([](const QString &l) { return !l.startsWith(QLatin1String("Invalid Value")); });
        testing::internal::CaptureStderr();
        return lines;
    }
};

const QString kInvalid = QStringLiteral("Invalid Value: Value must be numerical (1-500)!");

void settle() {
    QApplication::processEvents();
    // processEvents alone does not carry out deleteLater when no event loop is running, so the
    // deferred deletions are sent explicitly. Without this a closed dialog's QPointer would stay
    // set.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The dialog on screen and active, the focus in its text box.
void present(QWidget &w) {
    w.show();
    w.activateWindow();
    // QApplication::focusWidget answers for the active window only, so the focus checks depend on
    // this.
    QApplication::setActiveWindow(&w);
    settle();
}

class ListRows : public NullLogList {
public:
    void AddRow(const QString &, const QString &text, int) override { rows << text; }
    void RemoveFirstRow() override {
        if (!rows.isEmpty()) rows.removeFirst();
    }
    int RowCount() const override { return static_cast<int>(rows.size()); }
    void Clear() override { rows.clear(); }
    QStringList rows;
};

// The daemon's buffer-size dialog over a log window that holds lines.
class BufferSizeTest : public ::testing::Test {
protected:
    BufferSizeTest()
        : clock(QDateTime(QDate(2024, 3, 5), QTime(8, 30, 15))), log(state, ports, clock), window(state, ports),
          dialogs(state, store, [this] { window.ClearLogWindow(); }) {
        // The port is set before the first WriteLog below, so that both lines arrive as rows; the
        // tests count on exactly 2.
        ports.LogList = &list;
        state.DaemonInitialized = true;
        state.DirsifterCount = 1;
        state.Dirsifters[0].SectionName = QStringLiteral("Inbox");
        window.RecreateBuffers();
        log.SetLogBuffers(&window);
        log.WriteLog(QStringLiteral("M"), QStringLiteral("one"), 2, QString(), 0);
        log.WriteLog(QStringLiteral("S"), QStringLiteral("two"), 0);
    }
    QString stored() const { return ReadRegistrySetting(store, kDaemonRegistryKey, QStringLiteral("BufferSize")); }

    // Members are built in this order: the sandbox comes before the store, and the state, ports
    // and clock before the log and window that take them.
    test::Sandbox sandbox;
    RegistryStore store;
    DaemonState state;
    DaemonPorts ports;
    ListRows list;
    FixedClock clock;
    LogWriter log;
    LogWindow window;
    DaemonDialogs dialogs;
};

} // namespace

TEST(BufferSizeText, ReadsWholeNumbersRoundedWithinTheRange) {
    struct Case {
        const char *text;
        int size; // 0: refused
    };
    // Rounding comes before the range check and takes halves to the even neighbour: 1.5 and 2.5
    // both give 2, 500.5 gives 500 and passes, 500.6 gives 501 and is refused, 0.5 gives 0 and is
    // refused.
    const Case cases[] = {
        {"1", 1},     {"500", 500}, {"75", 75}, {" 120 ", 120}, {"1.5", 2},  {"2.5", 2},     {"500.5", 500},
        {"0", 0},     {"501", 0},   {"0.5", 0}, {"-3", 0},      {"abc", 0},  {"", 0},        {"12abc", 0},
        {"70000", 0}, {"1e9", 0},   {"500.6", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<int> size = ReadBufferSizeText(QLatin1String(c.text));
        EXPECT_EQ(size.value_or(0), c.size);
    }
}

TEST_F(BufferSizeTest, OpensWithTheCurrentSizeWhollySelected) {
    state.LogBufferSize = 42;
    QPointer<frmBuffersizeSetup> dlg = dialogs.OpenBufferSizeDialog();
    ASSERT_TRUE(dlg);
    settle();
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Buffersize Setup"));
    EXPECT_EQ(dlg->Frame1->title(), QStringLiteral("LogWindow Buffersize Configuration"));
    EXPECT_EQ(dlg->Label1->text(), QStringLiteral("Logwindow Buffersize :"));
    EXPECT_EQ(dlg->Label2->text(), QStringLiteral("lines"));
    EXPECT_EQ(dlg->cmdOk->text(), QStringLiteral("&Ok"));
    EXPECT_EQ(dlg->cmdCancel->text(), QStringLiteral("&Cancel"));
    EXPECT_EQ(dlg->txtBuffer->text(), QStringLiteral("42"));
    EXPECT_EQ(dlg->txtBuffer->selectedText(), QStringLiteral("42"));
    EXPECT_TRUE(dlg->isModal());
    // A second request brings the same dialog forward.
    EXPECT_EQ(dialogs.OpenBufferSizeDialog(), dlg.data());
    dialogs.UnloadDialogs();
    EXPECT_FALSE(dlg);
}

TEST_F(BufferSizeTest, LeavingTheBoxWithABadValueShowsTheMessageAndComesBack) {
    CapturedBoxes boxes;
    // Built without DaemonDialogs and with an empty callback, as only the text box's own check is
    // under test.
    frmBuffersizeSetup dlg(75, {});
    present(dlg);
    ASSERT_EQ(QApplication::focusWidget(), dlg.txtBuffer);
    for (const char *text : {"0", "501", "no number", "70000", "0.5"}) {
        SCOPED_TRACE(text);
        dlg.txtBuffer->setText(QLatin1String(text));
        // Moving the focus away triggers the check. The message and the return of the focus are
        // complete only after settle, and the bad text comes back selected, so typing replaces it.
        dlg.cmdCancel->setFocus(Qt::TabFocusReason);
        settle();
        EXPECT_EQ(boxes.take(), QStringList{kInvalid});
        EXPECT_EQ(QApplication::focusWidget(), dlg.txtBuffer);
        EXPECT_EQ(dlg.txtBuffer->selectedText(), QLatin1String(text));
    }
    // A good value leaves quietly.
    dlg.txtBuffer->setText(QStringLiteral("200"));
    dlg.cmdOk->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_TRUE(boxes.take().isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), dlg.cmdOk);
}

TEST_F(BufferSizeTest, OkWithABadValueKeepsTheDialogAndChangesNothing) {
    CapturedBoxes boxes;
    state.LogBufferSize = 75;
    QPointer<frmBuffersizeSetup> dlg = dialogs.OpenBufferSizeDialog();
    // 0.5 is a number, but rounds to 0 and so falls below the range. The two rows still in the
    // list show that the clearing callback did not run.
    dlg->txtBuffer->setText(QStringLiteral("0.5"));
    dlg->cmdOk->click();
    settle();
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(boxes.take(), QStringList{kInvalid});
    EXPECT_EQ(state.LogBufferSize, 75);
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_EQ(list.RowCount(), 2);
    dialogs.UnloadDialogs();
}

TEST_F(BufferSizeTest, OkStoresTheTextSetsTheSizeAndClearsTheLogWindow) {
    struct Case {
        const char *typed;
        int size;
    };
    for (const Case c : {Case{"120", 120}, Case{"1.5", 2}}) {
        SCOPED_TRACE(c.typed);
        CapturedBoxes boxes;
        // The previous round emptied the log and set the error count to 0, so each round needs a
        // new line with status 2 to have something to clear.
        log.WriteLog(QStringLiteral("S"), QStringLiteral("again"), 2);
        ASSERT_GT(state.ErrorCount, 0);
        QPointer<frmBuffersizeSetup> dlg = dialogs.OpenBufferSizeDialog();
        dlg->txtBuffer->setText(QLatin1String(c.typed));
        dlg->cmdOk->click();
        settle();
        EXPECT_FALSE(dlg); // closed and gone
        EXPECT_TRUE(boxes.take().isEmpty());
        // The registry keeps the text as typed while the state gets the rounded number: "1.5" is
        // stored, 2 is used.
        EXPECT_EQ(stored(), QLatin1String(c.typed));
        EXPECT_EQ(state.LogBufferSize, c.size);
        EXPECT_EQ(list.RowCount(), 0);
        EXPECT_EQ(window.TotalLogBuffer().Count(), 0);
        EXPECT_EQ(window.DirsifterLogBuffers().Slot(1).Count(), 0);
        EXPECT_EQ(state.ErrorCount, 0);
    }
    // The stored text is what the next load reads back.
    RegistrySettings settings(state, ports, log, store);
    // Reset to another value first, so that the 2 can only come from reading the stored "1.5" and
    // rounding it again.
    state.LogBufferSize = 75;
    settings.LoadWindowSettings();
    EXPECT_EQ(state.LogBufferSize, 2);
}

TEST_F(BufferSizeTest, CancelChangesNothing) {
    state.LogBufferSize = 75;
    QPointer<frmBuffersizeSetup> dlg = dialogs.OpenBufferSizeDialog();
    dlg->txtBuffer->setText(QStringLiteral("300"));
    dlg->cmdCancel->click();
    settle();
    EXPECT_FALSE(dlg);
    EXPECT_EQ(state.LogBufferSize, 75);
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_EQ(list.RowCount(), 2);
}

TEST(BufferSizeDialog, AFailedRegistryWriteStillAppliesTheSize) {
    test::Sandbox sandbox;
    // A plain file stands where the path needs a folder, so the store cannot create its file below
    // it.
    sandbox.write(QStringLiteral("blocker"), "a file where the store's folder would be");
    RegistryStore store(sandbox.file(QStringLiteral("blocker/registry")));
    DaemonState state;
    int clears = 0;
    DaemonDialogs dialogs(state, store, [&clears] { ++clears; });
    dialogs.ApplyBufferSize(QStringLiteral("250"), 250);
    EXPECT_EQ(state.LogBufferSize, 250);
    EXPECT_EQ(clears, 1);
}

TEST(AboutBox, ShowsTheDaemonsTextsAndOpensTheLink) {
    QStringList opened;
    // The third argument takes the place of the link opener, so the click is recorded and no
    // browser starts.
    frmAbout box(DaemonAboutInfo(5, 6, 12), nullptr, [&opened](const QString &t) { opened << t; });
    EXPECT_EQ(box.windowTitle(), QStringLiteral("About Corvath \u00B7 Brimvale \u00B7 Daemon"));
    EXPECT_EQ(box.lblTitle->text(), QStringLiteral("Brimvale - Daemon"));
    EXPECT_TRUE(box.lblTitle->font().bold());
    EXPECT_EQ(box.lblVersion->text(), QStringLiteral("Version v5.6"));
    EXPECT_EQ(box.lblBuild->text(), QStringLiteral("Build 5.6.12"));
    EXPECT_EQ(box.cmdOk->text(), QStringLiteral("&Close"));
    EXPECT_EQ(box.Label1->text(), kMakerWebAddress);
    EXPECT_TRUE(box.lblSupport->isHidden()); // the monitor's line only

    present(box);
    // The event is a release: the left button is the one that changed, and no button is held any
    // more.
    QMouseEvent click(QEvent::MouseButtonRelease, QPointF(3, 3), box.Label1->mapToGlobal(QPointF(3, 3)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(box.Label1, &click);
    EXPECT_EQ(opened, QStringList{kMakerWebAddress});
    box.cmdOk->click();
    EXPECT_FALSE(box.isVisible());
}

TEST(AboutBox, TheDaemonOpensOneBoxWithItsBuild) {
    DaemonState state(BuildInfo{false, 1, 4, 0});
    RegistryStore store(QStringLiteral("/nonexistent"));
    DaemonDialogs dialogs(state, store, {});
    QPointer<frmAbout> box = dialogs.OpenAboutBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->lblVersion->text(), QStringLiteral("Version v1.4"));
    EXPECT_EQ(box->lblBuild->text(), QStringLiteral("Build 1.4.0"));
    EXPECT_TRUE(box->isModal());
    // While the box is open, a second request returns the same object.
    EXPECT_EQ(dialogs.OpenAboutBox(), box.data());
    box->cmdOk->click();
    settle();
    EXPECT_FALSE(box); // unloaded on close; the next opening makes a new one
}
