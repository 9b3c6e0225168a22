#pragma once
// The log list in its bold "Log Window" frame, with the Enable box on the
// frame's top edge: the part the daemon's and the monitor's main windows
// share. Each window keeps its own handling of the box and of scrolling.
#include <QGroupBox>
#include <QPoint>
#include <QString>
#include <QStringList>

class QCheckBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace brv {

class LogFrame : public QGroupBox {
    Q_OBJECT
public:
    // What differs between the two windows' frames.
    struct Look {
        QStringList Headers;
        // The Enable box is this much wider than it asks for, and ends this
        // far from the frame's right edge.
        int EnableBoxPadding = 6;
        int EnableBoxRightGap = 12;
    };

    explicit LogFrame(const Look &look, QWidget *parent = nullptr);

    // A row with the picture and colour of its message type; the caller
    // decides when the list scrolls to it. described: the row also carries
    // its picture's number (Qt::UserRole of column 0) and its text as the
    // message's tooltip.
    QTreeWidgetItem *AddRow(const QString &timestamp, const QString &text, int mType, bool described = false);
    // The same row, not yet in the list (for a caller that adds many at once).
    QTreeWidgetItem *MakeRow(const QString &timestamp, const QString &text, int mType, bool described = false) const;
    void RemoveFirstRow();
    int RowCount() const;
    void Clear();

    // Column widths in twips.
    void SetColumns(int timestampTwips, int messageTwips);
    void GetColumns(int &timestampTwips, int &messageTwips) const;
    // The timestamp column's width for the given one: never narrower than
    // a whole timestamp in the list's font.
    int TimestampWidth(int pixels) const;

    // A click on a column's header sets it to these widths.
    static constexpr int kTimestampClickTwips = 1900;
    static constexpr int kMessageClickTwips = 6000;

    QCheckBox *chkLogWindow = nullptr;
    QTreeWidget *lvLogwindow = nullptr;

Q_SIGNALS:
    // The right mouse button was released over the list.
    void MenuRequested(const QPoint &globalPos);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeEnableBox();

    Look look_;
    QWidget *listViewport_ = nullptr;
};

} // namespace brv
