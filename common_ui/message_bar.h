#pragma once
// The message bar: a small floating window, one text line high, with the
// latest log line in the colour of its type, a red field with the error
// count and a handle at its right end to widen or narrow it. Both programs
// show it, each filling it from its own log code, so this class knows no
// program state: it is told what to show and where to stand, and reports
// the right click (for the owner's menu) and every change of its place.
#include <QColor>
#include <QFrame>
#include <QPoint>
#include <QString>
#include <optional>

#include "common_ui/frame_pace.h"

class QLabel;

namespace brv {

class frmMessage : public QFrame {
    Q_OBJECT
public:
    // The daemon's bar starts with the text "message", the monitor's empty.
    explicit frmMessage(const QString &initialText = QStringLiteral("message"), QWidget *parent = nullptr);
    ~frmMessage() override;

    // One log line: the error label, the colour of the type (0 information,
    // 1 warning, 2 error; any other type keeps the colour it has) and the
    // text, drawn at once so it shows even while a long command runs;
    // lines that follow within a frame of the last drawing are drawn
    // together at the next frame, the newest shown (a busy round logs far
    // more lines a second than a screen shows pictures).
    void ShowLogLine(int errorCount, int mType, const QString &text);
    // The error label alone.
    void ShowErrorCount(int errorCount);
    // The background of the bar and of its text label.
    void SetBackColour(const QColor &colour);
    QColor BackColour() const;
    // The colour a log line of this type gives the bar; invalid for a type
    // that leaves the colour alone.
    static QColor ColourForType(int mType);
    void SetMessageText(const QString &text);
    QString MessageText() const;
    QString ErrorText() const;

    // Place and width in twips, as they are stored. The width never goes
    // below kMinWidthTwips; the height follows the font.
    void SetPlacement(int leftTwips, int topTwips, int widthTwips);
    int LeftTwips() const { return left_; }
    int TopTwips() const { return top_; }
    int WidthTwips() const { return width_; }
    // Topmost or a normal window; keeps place, size and visibility.
    void SetOnTop(bool onTop);
    bool OnTop() const { return onTop_; }

    // Left ends of the handle and of the error field, in twips from the
    // window's left edge (the layout's own unit, free of pixel rounding).
    int ResizeHandleLeftTwips() const { return width_ - kHandleFromRightTwips; }
    int ErrorFieldLeftTwips() const { return ResizeHandleLeftTwips() - kErrorFieldWidthTwips; }

    static constexpr int kDefaultWidthTwips = 1875;
    static constexpr int kMinWidthTwips = 2000;
    static constexpr int kHandleFromRightTwips = 185;
    static constexpr int kErrorFieldWidthTwips = 405;
    static constexpr int kHandleWidthTwips = 90;
    static const QColor kInitialColour;   // RGB(0,0,128)
    static const QColor kErrorFieldColour; // RGB(128,0,0)

    // The controls, named as the rest of the system knows them.
    QLabel *lblMessage = nullptr;
    QWidget *picError = nullptr;
    QLabel *lblError = nullptr;
    QWidget *picResize = nullptr;

Q_SIGNALS:
    // The right mouse button was released over the bar or its text: the
    // owner pops its message-bar menu up here.
    void MenuRequested(const QPoint &globalPos);
    // The bar moved or changed its width (by the user, the window manager
    // or SetPlacement); values in twips.
    void PlacementChanged(int leftTwips, int topTwips, int widthTwips);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The newest line not yet drawn; every setter and reader brings it in first.
    struct PendingLine {
        int errorCount = 0;
        int mType = 0;
        QString text;
    };
    void drawPending();
    void bodyPress(QMouseEvent *event);
    void bodyMove(QMouseEvent *event);
    void bodyRelease(QMouseEvent *event);
    void handlePress(QMouseEvent *event);
    void handleMove(QMouseEvent *event);
    void handleRelease();
    void layoutControls();
    void applyBack();
    int barHeight() const;

    QColor back_;
    bool onTop_ = false;
    // Stored place in twips; the pixels on screen follow from them, so a
    // value read from the registry is written back unchanged.
    int left_ = 0, top_ = 0, width_ = kDefaultWidthTwips;
    // The drag in progress: the pointer where it started (screen pixels) and
    // the window's place then; -1 while no drag is under way.
    int dragStartX_ = -1, dragStartY_ = -1;
    int dragLeft_ = 0, dragTop_ = 0;
    // The resize in progress: the pointer's X within the handle, in twips.
    int resizeStartX_ = -1;
    bool placing_ = false;
    std::optional<PendingLine> pending_;
    FramePace *pace_ = nullptr;
};

} // namespace brv
