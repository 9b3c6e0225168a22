#pragma once
// The log-buffer core both programs share: the buffered line record, the
// bounded collections, and the row rules of the log list. No widgets here;
// each program drives its own list through a small row interface.
#include <QColor>
#include <QList>
#include <QString>

namespace brv {

// One buffered log line. The daemon leaves `Name` empty; the monitor keeps
// the Dirsifter's name as the daemon sent it ("0" for system lines).
struct clsLogging {
    QString Name;
    QString Timestamp; // "dd-mm-yyyy hh:nn.ss"
    QString message;   // the text as the list shows it
    QString mType;     // "0" information, "1" warning, "2" error
};

// The icon number and text colour of a row, by the line's type.
struct LogRowStyle {
    int Icon;      // 1 information, 2 error, 3 warning
    QColor Colour;
};
LogRowStyle RowStyleForType(int mType);
// A record's type text read as a number, as the list reads it back.
int RecordType(const clsLogging &record);

// "[DS" + n + "] " + text: how a Dirsifter line reads in the total view.
QString TotalViewText(int dsNumber, const QString &text);
// A line type as a record's type text, "0" to "2" without an allocation.
QString TypeText(int mType);

// The bound every buffer and the list share; a size outside 1..500 never
// reaches here from the settings, but a bad one must not make a buffer grow
// without end or refuse every line.
inline int EffectiveBufferSize(int logBufferSize) { return logBufferSize < 1 ? 1 : logBufferSize; }

// One ordered collection, oldest first, holding at most logBufferSize + 1
// records: the list shows logBufferSize of them, and the spare one keeps a
// refilled list identical to the live one.
class LogBuffer {
public:
    void Add(clsLogging record, int logBufferSize);
    void Clear() { records_.clear(); }
    qsizetype Count() const { return records_.size(); }
    const QList<clsLogging> &Records() const { return records_; }
    // The newest records a list bounded to logBufferSize rows shows.
    QList<clsLogging> Shown(int logBufferSize) const;

private:
    QList<clsLogging> records_;
};

// An array of buffers indexed by slot. The daemon keeps one slot per
// Dirsifter number (its total buffer apart); the monitor uses slot 0 for all
// lines and appends a slot per Dirsifter entry the daemon sends.
class LogBufferSet {
public:
    // Every slot empty, slotCount slots.
    void Reset(int slotCount);
    void AppendSlot() { slots_.append(LogBuffer{}); }
    // Grows the array so that `slot` exists; for callers that never drop a line.
    void EnsureSlot(int slot);
    int SlotCount() const { return static_cast<int>(slots_.size()); }
    bool HasSlot(int slot) const { return slot >= 0 && slot < slots_.size(); }
    // False (and nothing stored) when the slot does not exist.
    bool Add(int slot, clsLogging record, int logBufferSize);
    // An empty buffer for a slot that does not exist.
    const LogBuffer &Slot(int slot) const;
    // Empties every slot; the array keeps its size.
    void ClearAll();

private:
    QList<LogBuffer> slots_;
};

// Appends one row to a list bounded to logBufferSize rows: when the list is
// full its oldest rows go first. Rows needs RowCount(), RemoveFirstRow() and
// AddRow(timestamp, text, mType). nextLogRow ends as the row count plus one.
template <typename Rows>
void AppendBoundedRow(Rows &rows, int logBufferSize, int &nextLogRow, const QString &timestamp, const QString &text,
                      int mType) {
    const int bound = EffectiveBufferSize(logBufferSize);
    // A loop, not a single removal: after the bound shrank the list may hold
    // more rows than it may show.
    while (rows.RowCount() >= bound) {
        const int before = rows.RowCount();
        rows.RemoveFirstRow();
        if (rows.RowCount() >= before) break; // a list that cannot shrink must not hang us
    }
    rows.AddRow(timestamp, text, mType);
    nextLogRow = rows.RowCount() + 1;
}

} // namespace brv
