#pragma once
// The activity monitor: one row per Dirsifter that can run, showing what it
// does right now. The engine and the log writer change rows through
// ActivityMonitorPort; the window is only ever shown and hidden.
#include <QDialog>
#include <QList>
#include <QMainWindow>
#include <array>
#include <functional>

#include "common/date_time.h"
#include "common/registry_store.h"
#include "common_ui/frame_pace.h"
#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "desktop/activity_model.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace brv {

class LogWriter;

// The column chooser. Its close box is refused: only "&Ok" and "&Cancel"
// end it.
class frmMonitorSetup : public QDialog {
    Q_OBJECT
public:
    explicit frmMonitorSetup(QWidget *parent = nullptr);

    // The box of a field (ActivityField order).
    QCheckBox *Box(int field) const { return boxes_.at(field); }
    // 0 unticked, 1 ticked, 2 greyed.
    int BoxValue(int field) const;
    void SetBoxValue(int field, int value);

    QGroupBox *fraSetup = nullptr;
    QCheckBox *chkTimestamp = nullptr;
    QCheckBox *chkDirsifter = nullptr;
    QCheckBox *chkStatus = nullptr;
    QCheckBox *chkQueue = nullptr;
    QCheckBox *chkProcessed = nullptr;
    QCheckBox *chkLastCommand = nullptr;
    QCheckBox *chkParentScanner = nullptr;
    QCheckBox *chkMessage = nullptr;
    QPushButton *cmdOk = nullptr;
    QPushButton *cmdCancel = nullptr;

    static constexpr int kWidthTwips = 4095;
    static constexpr int kHeightTwips = 2655;

Q_SIGNALS:
    void OkClicked();

public Q_SLOTS:
    // Escape and "&Cancel": hide, storing nothing.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    std::array<QCheckBox *, kActivityFieldCount> boxes_{};
};

class frmMonitor : public QMainWindow, public ActivityMonitorPort {
    Q_OBJECT
public:
    frmMonitor(DaemonState &state, DaemonPorts &ports, LogWriter &log, const Clock &clock,
               RegistryStore store = RegistryStore(), QWidget *parent = nullptr);
    ~frmMonitor() override;

    // ActivityMonitorPort
    void UpdateActivityMonitor(int rowState, const QString &status, const QString &queue, const QString &lastCommand,
                               const QString &parentScanner, const QString &message) override;
    void OpenActivityMonitor() override;
    void HideActivityMonitor() override;

    // Rebuilds the columns from the stored MonitorSetup and sets the setup
    // boxes to match; the rows are left to OpenActivityMonitor.
    void LoadMonitorColumns();
    // Stores the setup boxes, the column widths by position and the
    // window's placement.
    void SaveMonitorLayout();
    // The close box and "&Close": untick the tray item, stop updates, hide.
    void CloseMonitor();
    // "&Setup": the boxes show the stored choice, then the dialog, modal.
    void ShowSetup();
    // A click on a column's header: sort by that column from now on.
    void SortByColumn(int column);

    const ActivityModel &Model() const { return model_; }
    // The list item of a Dirsifter index; null when it has no row.
    QTreeWidgetItem *RowItem(int dsIndex) const;
    frmMonitorSetup *Setup() const { return setup_; }
    int SortColumn() const { return sortColumn_; }

    QGroupBox *fraMonitor = nullptr;
    QTreeWidget *lvMonitor = nullptr;
    QMenu *mnuOptions = nullptr;
    QAction *mnuSaveLayout = nullptr;
    QAction *mnuSetup = nullptr;
    QAction *mnuClose = nullptr;

    static constexpr int kMinWidthTwips = 5000;
    static constexpr int kMinHeightTwips = 3000;
    static constexpr int kDesignWidthTwips = 8895;
    static constexpr int kDesignHeightTwips = 5175;
    static constexpr int kMinColumnTwips = 500;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QString read(const QString &name) const;
    void write(const QString &name, const QString &value);
    int storedTwips(const QString &name) const;
    void applyColumns();
    void applyStoredPlacement();
    void addRowItems();
    void renderRow(int dsIndex);
    void resort();
    // The rows changed since the last frame, drawn together.
    void renderChanged();

    DaemonState &state_;
    DaemonPorts &ports_;
    LogWriter &log_;
    const Clock &clock_;
    RegistryStore store_;
    ActivityModel model_;
    // MonitorRows: the list item of each Dirsifter index, null where none.
    QList<QTreeWidgetItem *> rowItems_;
    frmMonitorSetup *setup_ = nullptr;
    int sortColumn_ = -1;
    // Rows whose model changed since they were drawn, and the row last
    // changed (the one the list shows as current); drawn at the screen's
    // pace, and before anyone reads a row.
    QList<int> changed_;
    int lastChanged_ = -1;
    FramePace *pace_ = nullptr;
};

} // namespace brv
