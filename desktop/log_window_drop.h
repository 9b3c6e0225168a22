#pragma once
#include <QObject>
#include <QStringList>

#include "common/date_time.h"
#include "core/daemon_state.h"

class QDropEvent;
class QMimeData;

namespace brv {

class LogWriter;
class frmMain;

// The local files a drag carries; empty when it holds no file list.
QStringList DroppedFiles(const QMimeData *data);

// Answers a drag over a drop target with the effect it was given: 1 copy,
// 2 move, 0 refused.
void AnswerDrag(QDropEvent &drag, int effect);
// Answers a drop. The files were copied or moved already: the source must
// not delete anything on its side, above all not a file that was refused.
void AnswerDrop(QDropEvent &drop, bool taken);

// Copies (effect 1) or moves (effect 2) dropped files, in order, into the
// stored ScanDirectory of Dirsifter dsIndex between the "DropAction" start
// and complete lines, and makes that Dirsifter due a second from now after
// each one. A file of the same name already there is never replaced: it and
// every other file that did not arrive get an error line of their own.
void DropFilesIntoScanDirectory(DaemonState &state, LogWriter &log, const Clock &clock, int dsIndex,
                                const QStringList &paths, int effect);

// The NT build's log list as a drop target: files dropped on it are copied,
// or with Shift held moved, into the ScanDirectory of the Dirsifter the log
// selector shows, and that Dirsifter is made due at once. The other build's
// list accepts no drops.
class LogWindowDrop : public QObject {
    Q_OBJECT
public:
    // Makes the window's log list a drop target when the build is the NT one.
    LogWindowDrop(frmMain &window, DaemonState &state, LogWriter &log, const Clock &clock,
                  QObject *parent = nullptr);

    // selectedIndex is the selector's list index (0 = "All", k = Dirsifter
    // k-1). The effect the list accepts: 0 none, 1 copy, 2 move.
    int LogWindowDragOver(int selectedIndex, const QMimeData *data, Qt::DropActions allowed, bool shift);
    // Carries the drop out; false when the list refused it.
    bool LogWindowDragDrop(int selectedIndex, const QMimeData *data);
    bool LogWindowDragDrop(int selectedIndex, const QStringList &paths);

    // Whether the Dirsifter behind a selector entry takes dropped files:
    // ENABLED not 0 (standby counts) and TRIGGER exactly "FILE".
    bool AcceptsDrops(int selectedIndex) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    frmMain &window_;
    DaemonState &state_;
    LogWriter &log_;
    const Clock &clock_;
};

} // namespace brv
