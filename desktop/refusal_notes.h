#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace brv {

// Keeps a flood of unwanted datagrams from writing a log line each. The
// first one of a sender (per kind: refused, oversized ...) is told at once;
// after that, at most one line a minute per sender says how many more came.
// Lines are written from a queued call or the timer, never from the caller's
// stack: the caller is a socket's read loop, and writing a log line can
// dispatch events.
class RefusalNotes : public QObject {
    Q_OBJECT
public:
    using Writer = std::function<void(const QString &line)>;
    using Clock = std::function<qint64()>; // monotonic milliseconds

    static constexpr qint64 kPeriodMs = 60000;
    // Senders followed one by one; beyond these they are counted together,
    // so a flood from many addresses cannot grow the table.
    static constexpr int kMaxSenders = 1024;

    explicit RefusalNotes(Writer write, QObject *parent = nullptr);

    // One unwanted datagram. firstLine is logged when it is the sender's
    // first in its minute; summary, with %1 for the count, tells the rest.
    void Note(const QString &kind, const QString &address, const QString &firstLine, const QString &summary);

    // Writes the lines that are due now (the timer does it every second).
    void Flush();

    // For tests: another clock, another bound.
    void SetClock(Clock clock) { clock_ = std::move(clock); }
    void SetMaxSenders(int n) { maxSenders_ = n; }
    int Senders() const { return int(entries_.size()); }

private:
    struct Entry {
        qint64 Since = 0;
        qint64 More = 0;
        QString Summary;
    };
    void post(const QString &line);
    void writeQueued();

    Writer write_;
    Clock clock_;
    int maxSenders_ = kMaxSenders;
    QHash<QString, Entry> entries_;
    QStringList queued_;
    bool posted_ = false;
    QTimer timer_;
};

} // namespace brv
