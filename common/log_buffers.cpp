/*
 * Keeps log lines in bounded buffers, one per slot, and turns line types into row styles and text.
 * LogBufferSet::Add checks the slot and hands the record to its LogBuffer, which drops the oldest
 * records first. The buffer size comes with every call, so a changed setting takes effect at the
 * next Add or Shown.
 */
#include "common/log_buffers.h"

#include "common/number_reader.h"

namespace brv {

LogRowStyle RowStyleForType(int mType) {
    switch (mType) {
    case 2: return {2, QColor(128, 0, 0)};
    case 1: return {3, QColor(128, 128, 0)};
    default: return {1, QColor(0, 128, 0)};
    }
}

int RecordType(const clsLogging &record) {
    // Compared exactly: "1.5" or any other number counts as information.
    const double v = ReadNumber(record.mType);
    if (v == 2.0) return 2;
    if (v == 1.0) return 1;
    return 0;
}

QString TotalViewText(int dsNumber, const QString &text) {
    // Built in place: this runs for every line the daemon logs.
    const QString number = QString::number(dsNumber);
    QString out;
    out.reserve(3 + number.size() + 2 + text.size());
    out.append(QLatin1String("[DS")).append(number).append(QLatin1String("] ")).append(text);
    return out;
}

QString TypeText(int mType) {
    switch (mType) {
    case 0: return QStringLiteral("0");
    case 1: return QStringLiteral("1");
    case 2: return QStringLiteral("2");
    default: return QString::number(mType);
    }
}

void LogBuffer::Add(clsLogging record, int logBufferSize) {
    // Widened before adding 1, so the largest int cannot overflow. With size 3 the limit is 4: the
    // loop leaves at most 3 records and the append makes 4.
    const qsizetype limit = qsizetype(EffectiveBufferSize(logBufferSize)) + 1;
    // At least one goes when full; more when the bound was lowered since.
    while (records_.size() >= limit) records_.removeFirst();
    records_.append(std::move(record));
}

QList<clsLogging> LogBuffer::Shown(int logBufferSize) const {
    const qsizetype bound = EffectiveBufferSize(logBufferSize);
    if (records_.size() <= bound) return records_;
    // Skips the oldest: 4 records with a bound of 3 give those from index 1.
    return records_.mid(records_.size() - bound);
}

void LogBufferSet::Reset(int slotCount) {
    slots_.clear();
    if (slotCount > 0) slots_.resize(slotCount);
}

void LogBufferSet::EnsureSlot(int slot) {
    if (slot >= 0 && slot >= slots_.size()) slots_.resize(slot + 1);
}

bool LogBufferSet::Add(int slot, clsLogging record, int logBufferSize) {
    if (!HasSlot(slot)) return false;
    slots_[slot].Add(std::move(record), logBufferSize);
    return true;
}

const LogBuffer &LogBufferSet::Slot(int slot) const {
    static const LogBuffer empty;
    // The reference into the array holds only until slots are added or reset.
    return HasSlot(slot) ? slots_.at(slot) : empty;
}

void LogBufferSet::ClearAll() {
    for (LogBuffer &b : slots_) b.Clear();
}

} // namespace brv
