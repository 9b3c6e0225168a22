#pragma once
// The buffer-size dialog both programs show: one text box for the number of
// lines the log window and its buffers keep. It checks the text and hands a
// valid size to its owner, who stores it and clears the log window (each
// program under its own registry key and with its own buffers).
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace brv {

// The typed text's buffer size: a number as a whole text, rounded to the
// nearest whole number (a half to the even one), within 1..500; nothing
// for any other text, including one too large for 16 bits.
std::optional<int> ReadBufferSizeText(const QString &text);

class frmBuffersizeSetup : public QDialog {
    Q_OBJECT
public:
    // typed: the text as the user wrote it (that is what gets stored);
    // size: its rounded reading.
    using Accept = std::function<void(const QString &typed, int size)>;

    frmBuffersizeSetup(int currentSize, Accept onOk, QWidget *parent = nullptr);

    // cmdOk: a valid text is handed over and the dialog closes; an invalid
    // one shows the message, keeps the dialog and returns the focus.
    // True when accepted.
    bool OkClick();
    // cmdCancel: closes; nothing changes.
    void CancelClick();
    // The check made when the text box loses the focus; true when valid.
    bool CheckText();

    static constexpr int kWidthTwips = 3735;
    static constexpr int kHeightTwips = 1455;

    // The controls, named as the rest of the system knows them.
    QGroupBox *Frame1 = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *txtBuffer = nullptr;
    QLabel *Label2 = nullptr;
    QPushButton *cmdOk = nullptr;
    QPushButton *cmdCancel = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void checkAfterLeaving();

    Accept onOk_;
    bool checkQueued_ = false;
    Qt::FocusReason leaveReason_ = Qt::OtherFocusReason;
};

} // namespace brv
