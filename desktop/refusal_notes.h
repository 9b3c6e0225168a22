#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

#include "common/date_time.h"

namespace brv {

// Keeps a flood of unwanted datagrams from writing a log line each, however
// many senders it comes from (UDP sources cost nothing to forge). The first
// few senders (per kind: refused, oversized ...) are named: the first
// datagram of each is told at once, and after that at most one line a
// minute per sender says how many more came. Every later sender is counted
// with the others, in one line a minute. So a link writes a few dozen lines
// a minute at most, and keeps a few entries, whatever comes. Lines are
// written one per pass of the event loop, from a queued call or the timer,
// never from the caller's stack: the caller is a socket's read loop, and
// writing a log line can dispatch events.
class RefusalNotes : public QObject {
    Q_OBJECT
public:
    using Writer = std::function<void(const QString &line)>;

    static constexpr qint64 kPeriodMs = 60000;
    // Senders named one by one; the rest are counted together.
    static constexpr int kMaxSenders = 8;

    // clock: its monotonic reading times the minutes.
    RefusalNotes(Writer write, const Clock &clock, QObject *parent = nullptr);

    // One unwanted datagram. firstLine is logged when it is the sender's
    // first in its minute; summary, with %1 for the count, tells the rest.
    void Note(const QString &kind, const QString &address, const QString &firstLine, const QString &summary);

    // Queues the lines that are due now (the timer does it every second).
    void Flush();

    // For tests: another bound.
    void SetMaxSenders(int n) { maxSenders_ = n; }
    // Senders named one by one, plus one while others are being counted.
    int Senders() const { return int(entries_.size()) + (othersActive_ ? 1 : 0); }
    // Lines waiting for their turn to be written.
    int Pending() const { return int(queued_.size()); }

private:
    struct Entry {
        qint64 Since = 0;
        qint64 More = 0;
        QString Summary;
    };
    void post(const QString &line);
    void schedule();
    void writeQueued();

    Writer write_;
    const Clock &clock_;
    int maxSenders_ = kMaxSenders;
    QHash<QString, Entry> entries_;
    // The senders beyond the named ones: one count, one line a minute.
    bool othersActive_ = false;
    qint64 othersSince_ = 0;
    qint64 othersCount_ = 0;
    QStringList queued_;
    bool posted_ = false;
    bool writing_ = false;
    QTimer timer_;
};

} // namespace brv
