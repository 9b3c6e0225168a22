/*
 * Turns files dropped on the log list into copies or moves into a Dirsifter's ScanDirectory. The
 * event filter sees each drag step before the list does: LogWindowDragOver settles the effect and
 * leaves it in the shared DropEffect, and the later drop reads it from there, so a drag step has
 * to come before the drop. DropFilesIntoScanDirectory does the work file by file and takes its
 * Dirsifter and effect as arguments, so it does not depend on this window.
 */
#include "desktop/log_window_drop.h"

#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTreeWidget>
#include <QUrl>
#include <exception>

#include "common/guard.h"
#include "core/log_writer.h"
#include "desktop/main_window.h"

namespace brv {

// Web links and other remote URLs are skipped, so a mixed drag yields just its local files. Null
// data gives an empty list, which callers treat as a refusal.
QStringList DroppedFiles(const QMimeData *data) {
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl &url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths << url.toLocalFile();
    return paths;
}

void AnswerDrag(QDropEvent &drag, int effect) {
    if (effect != 0) {
        // The effect numbers equal Qt's own values (copy 1, move 2), so the cast is enough. Plain
        // accept() keeps this choice, where acceptProposedAction() would put the proposed action
        // back.
        drag.setDropAction(Qt::DropAction(effect));
        drag.accept();
    } else {
        drag.setDropAction(Qt::IgnoreAction);
        drag.ignore();
    }
}

void AnswerDrop(QDropEvent &drop, bool taken) {
    if (!taken) {
        drop.ignore();
        return;
    }
    drop.setDropAction(Qt::CopyAction);
    drop.accept();
}

LogWindowDrop::LogWindowDrop(frmMain &window, DaemonState &state, LogWriter &log, const Clock &clock,
                             QObject *parent)
    : QObject(parent), window_(window), state_(state), log_(log), clock_(clock) {
    if (!state_.Build.NtBuild) return;
    // Drag events of a scrolling view arrive at its viewport, so the viewport must accept drops
    // too and is the object to filter.
    window_.lvLogwindow->setAcceptDrops(true);
    window_.lvLogwindow->viewport()->setAcceptDrops(true);
    // Ahead of the list's own handling: the rows are never drop positions.
    window_.lvLogwindow->viewport()->installEventFilter(this);
}

bool LogWindowDrop::AcceptsDrops(int selectedIndex) const {
    const int i = selectedIndex - 1;
    if (selectedIndex < 1 || !state_.ValidIndex(i)) return false;
    const Dirsifter &d = state_.Dirsifters.at(i);
    return d.ENABLED != 0 && d.TRIGGER == QLatin1String("FILE");
}

int LogWindowDrop::LogWindowDragOver(int selectedIndex, const QMimeData *data, Qt::DropActions allowed, bool shift) {
    if (!AcceptsDrops(selectedIndex)) return 0;
    if (DroppedFiles(data).isEmpty()) return 0;
    // Shift alone chooses; Ctrl and Alt play no part.
    const int effect = int(allowed) & (shift ? int(Qt::MoveAction) : int(Qt::CopyAction));
    // With copy and move allowed (3) and Shift held, 3 & 2 gives 2, a move. If the source allows
    // copying alone, 1 & 2 gives 0 and the drag is refused, not turned into a copy.
    state_.DropEffect = effect;
    return effect;
}

bool LogWindowDrop::LogWindowDragDrop(int selectedIndex, const QMimeData *data) {
    if (!AcceptsDrops(selectedIndex)) return false;
    return LogWindowDragDrop(selectedIndex, DroppedFiles(data));
}

bool LogWindowDrop::LogWindowDragDrop(int selectedIndex, const QStringList &paths) {
    if (!AcceptsDrops(selectedIndex) || paths.isEmpty()) return false;
    // The effect is the one stored during the drag, so the keys held at the moment of the drop are
    // not read again.
    DropFilesIntoScanDirectory(state_, log_, clock_, selectedIndex - 1, paths, state_.DropEffect);
    return true;
}

namespace {

void dropOne(DaemonState &state, LogWriter &log, const Clock &clock, int dsIndex, const QString &path, int effect) {
    const QString scanDirectory = state.Dirsifters.at(dsIndex).SCANDIRECTORY;
    // Trailing slashes go first, or the name would come out empty: "/tmp/a/" becomes "/tmp/a",
    // name "a", and with ScanDirectory "/in" the target is "/in/a". A lone "/" is kept and ends as
    // "no file name".
    QString source = path;
    while (source.size() > 1 && source.endsWith(QLatin1Char('/'))) source.chop(1);
    const QString name = source.mid(source.lastIndexOf(QLatin1Char('/')) + 1);
    const QString target =
        scanDirectory.endsWith(QLatin1Char('/')) ? scanDirectory + name : scanDirectory + QLatin1Char('/') + name;

    const bool copy = effect == int(Qt::CopyAction);
    const bool move = effect == int(Qt::MoveAction);
    QString failure;
    // The first check that fails supplies the reason, and the disk is touched only when none does.
    // exists() follows links and reports a dangling one as absent, hence the separate isSymLink
    // test.
    if (copy || move) {
        // A file of the same name may still wait for its own run: it is
        // never replaced, and a file that did not arrive is always told.
        if (scanDirectory.isEmpty()) failure = QStringLiteral("the Dirsifter has no ScanDirectory");
        else if (name.isEmpty()) failure = QStringLiteral("no file name");
        else if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            failure = QStringLiteral("a file of that name is already in the ScanDirectory");
        else if (copy) {
            QFile file(source);
            if (!file.copy(target)) failure = file.errorString();
        } else {
            // Qt's rename does not overwrite an existing target, and it falls back to copy and
            // remove when the target is on another file system.
            QFile file(source);
            if (!file.rename(target)) failure = file.errorString();
        }
    }
    if (!failure.isEmpty())
        log.WriteLog(QStringLiteral("M"),
                     (copy ? QStringLiteral("DropAction: Could not copy [") : QStringLiteral("DropAction: Could not move [")) +
                         source + QStringLiteral("] to [") + target + QStringLiteral("]: ") + failure,
                     2, QString(), dsIndex);
    if (state.ValidIndex(dsIndex)) state.Dirsifters[dsIndex].NextRun = FormatMomentText(clock.Now().addSecs(1));
}

} // namespace

void DropFilesIntoScanDirectory(DaemonState &state, LogWriter &log, const Clock &clock, int dsIndex,
                                const QStringList &paths, int effect) {
    if (!state.ValidIndex(dsIndex)) return;
    const bool copy = effect == int(Qt::CopyAction);
    log.WriteLog(QStringLiteral("M"),
                 copy ? QStringLiteral("DropAction: Copying files to Dirsifter ScanDirectory.....")
                      : QStringLiteral("DropAction: Moving files to Dirsifter ScanDirectory....."),
                 0, QString(), dsIndex);
    for (const QString &path : paths) {
        // Copies and moves dispatch nothing, but the table is checked again
        // all the same before each file.
        if (!state.ValidIndex(dsIndex)) break;
        dropOne(state, log, clock, dsIndex, path, effect);
    }
    // Written even when single files failed; those have had their own error lines by then.
    log.WriteLog(QStringLiteral("M"),
                 copy ? QStringLiteral("DropAction: Copy complete") : QStringLiteral("DropAction: Move complete"), 0,
                 QString(), dsIndex);
}

bool LogWindowDrop::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return QObject::eventFilter(watched, event);
    // Drag enter and drag move events derive from QDropEvent, so one cast serves the three types
    // let through above.
    auto *drop = static_cast<QDropEvent *>(event);
    const std::optional<QString> failure = FailureOf([&] {
        const int selected = window_.cmbSelectLog->currentIndex();
        if (type == QEvent::Drop) {
            AnswerDrop(*drop, LogWindowDragDrop(selected, drop->mimeData()));
        } else {
            AnswerDrag(*drop, LogWindowDragOver(selected, drop->mimeData(), drop->possibleActions(),
                                                drop->modifiers().testFlag(Qt::ShiftModifier)));
        }
    });
    if (failure) {
        drop->ignore();
        Guarded("a failure to log has nowhere left to be reported", [&] {
            log_.WriteLog(QStringLiteral("S"), QStringLiteral("DropAction: Error during drop [") + *failure + QStringLiteral("]"), 2);
        });
    }
    // Handled events stop here, refused and failed ones too, so the list never applies its own
    // drop rules.
    return true;
}

} // namespace brv
