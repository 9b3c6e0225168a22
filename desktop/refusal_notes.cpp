#include "desktop/refusal_notes.h"

#include <QMetaObject>

#include "common/guard.h"

namespace brv {

RefusalNotes::RefusalNotes(Writer write, const Clock &clock, QObject *parent)
    : QObject(parent), write_(std::move(write)), clock_(clock) {
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &RefusalNotes::Flush);
}

void RefusalNotes::Note(const QString &kind, const QString &address, const QString &firstLine,
                        const QString &summary) {
    const QString key = kind + QLatin1Char('|') + address;
    auto it = entries_.find(key);
    if (it != entries_.end()) {
        ++it->More;
        return;
    }
    if (!timer_.isActive()) timer_.start();
    if (entries_.size() < maxSenders_) {
        entries_.insert(key, Entry{clock_.MonotonicMs(), 0, summary});
        post(firstLine);
        return;
    }
    // Every name is taken: this sender is counted with the other latecomers.
    ++othersCount_;
    if (othersActive_) return;
    othersActive_ = true;
    othersSince_ = clock_.MonotonicMs();
    post(QStringLiteral("Too many senders refused or ignored at once: from now on they are counted together"));
}

void RefusalNotes::Flush() {
    const qint64 now = clock_.MonotonicMs();
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (now - it->Since < kPeriodMs) {
            ++it;
        } else if (it->More > 0) {
            post(it->Summary.arg(it->More));
            it->More = 0;
            it->Since = now;
            ++it;
        } else {
            // A quiet minute: the sender's next datagram is told again at once.
            it = entries_.erase(it);
        }
    }
    if (othersActive_ && now - othersSince_ >= kPeriodMs) {
        if (othersCount_ > 0) {
            post(QStringLiteral("%1 datagrams refused or ignored in the last minute from senders that are not "
                                "named one by one")
                     .arg(othersCount_));
            othersCount_ = 0;
            othersSince_ = now;
        } else {
            othersActive_ = false;
        }
    }
    if (entries_.isEmpty() && !othersActive_) timer_.stop();
}

void RefusalNotes::post(const QString &line) {
    queued_ << line;
    schedule();
}

void RefusalNotes::schedule() {
    if (posted_) return;
    posted_ = true;
    QMetaObject::invokeMethod(this, &RefusalNotes::writeQueued, Qt::QueuedConnection);
}

void RefusalNotes::writeQueued() {
    posted_ = false;
    // A line being written may run events, and this call among them: the
    // write under way goes on with the rest when it is done, so lines keep
    // their order.
    if (writing_ || queued_.isEmpty()) return;
    // One line per pass, so the lines of a minute never hold up the
    // event loop together.
    const QString line = queued_.takeFirst();
    writing_ = true;
    Guarded("a note that cannot be written is dropped; the notes queued after it still go",
            [&] { if (write_) write_(line); });
    writing_ = false;
    if (!queued_.isEmpty()) schedule();
}

} // namespace brv
