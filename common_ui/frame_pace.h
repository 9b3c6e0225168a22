#pragma once
// A view that follows a buffer or a model at the screen's pace: changes
// only ask for a render, and every ask until the next frame merges into
// one. A busy round logs thousands of lines a second; a screen shows sixty
// pictures.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

class QWidget;

namespace brv {

class FramePace : public QObject {
    Q_OBJECT
public:
    // render brings the view in line with what it shows; owner's screen
    // sets the pace.
    FramePace(QWidget *owner, std::function<void()> render);

    // One render at the next frame; asks until then merge into it.
    void Request();
    // A render now when none was made for a frame (the first change after
    // a quiet time shows at once, even if a long step follows), else at
    // the next frame.
    void RequestSoon();
    // Renders at once what was asked for (a reader that needs the view
    // current); nothing when nothing was.
    void Flush();
    bool Pending() const { return pending_; }
    // Nothing asked for any more (the view was rebuilt another way).
    void Drop();

private:
    int frameMs() const;
    QWidget *owner_;
    std::function<void()> render_;
    QTimer timer_;
    QElapsedTimer sinceRender_;
    bool pending_ = false;
};

} // namespace brv
