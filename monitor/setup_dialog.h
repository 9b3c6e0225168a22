#pragma once
// The monitor's setup dialog: the default port of the daemon's monitor
// link, the automatic connection and its host, the channel, and clearing
// the host history.
#include <QDialog>
#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace brv {

class MonitorSettings;
struct MonitorState;

class frmSetup : public QDialog {
    Q_OBJECT
public:
    // programFolder: where the start-up entry's program lies.
    frmSetup(MonitorState &state, MonitorSettings &settings, QString programFolder, QWidget *parent = nullptr);

    // The port check made when the port box loses the focus; true when the
    // text is a whole port above 1024 (and within 16 bits).
    bool CheckPort();
    void SaveClick();
    void CancelClick();
    void ClearHistoryClick();

    // The design's inside, in twips.
    static constexpr int kWidthTwips = 4575;
    static constexpr int kHeightTwips = 2175;

    // The port box's text as a port: 1025..32767, else nothing.
    static bool PortFromText(const QString &text, int &port);

    QGroupBox *fraSetup = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *txtPort = nullptr;
    QCheckBox *chkAutoConnect = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *txtHost = nullptr;
    QPushButton *cmdClearHistory = nullptr;
    QCheckBox *chkUseIPC = nullptr;
    QPushButton *cmdSave = nullptr;
    QPushButton *cmdCancel = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MonitorState &state_;
    MonitorSettings &settings_;
    QString programFolder_;
    bool checkQueued_ = false;
};

} // namespace brv
