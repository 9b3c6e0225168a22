#include "desktop/refusal_notes.h"

#include <QElapsedTimer>
#include <QMetaObject>

namespace brv {
namespace {

const QString kOthers = QStringLiteral("*");

} // namespace

RefusalNotes::RefusalNotes(Writer write, QObject *parent) : QObject(parent), write_(std::move(write)) {
    clock_ = [] {
        static QElapsedTimer since = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return since.elapsed();
    };
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &RefusalNotes::Flush);
}

void RefusalNotes::Note(const QString &kind, const QString &address, const QString &firstLine,
                        const QString &summary) {
    QString key = kind + QLatin1Char('|') + address;
    auto it = entries_.find(key);
    if (it == entries_.end() && entries_.size() >= maxSenders_) {
        // The table is full: this sender is counted with the other latecomers.
        key = kOthers;
        it = entries_.find(key);
        if (it == entries_.end()) {
            entries_.insert(key, Entry{clock_(), 0,
                                       QStringLiteral("%1 more datagrams refused or ignored from senders that are "
                                                      "not listed one by one")});
            post(QStringLiteral("Too many senders refused or ignored at once: from now on they are counted together"));
            post(firstLine);
            if (!timer_.isActive()) timer_.start();
            return;
        }
    }
    if (it == entries_.end()) {
        entries_.insert(key, Entry{clock_(), 0, summary});
        post(firstLine);
        if (!timer_.isActive()) timer_.start();
        return;
    }
    ++it->More;
}

void RefusalNotes::Flush() {
    const qint64 now = clock_();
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
    if (entries_.isEmpty()) timer_.stop();
}

void RefusalNotes::post(const QString &line) {
    queued_ << line;
    if (posted_) return;
    posted_ = true;
    QMetaObject::invokeMethod(this, &RefusalNotes::writeQueued, Qt::QueuedConnection);
}

void RefusalNotes::writeQueued() {
    posted_ = false;
    const QStringList lines = std::move(queued_);
    queued_.clear();
    for (const QString &line : lines) {
        try {
            if (write_) write_(line);
        } catch (...) {
        }
    }
}

} // namespace brv
