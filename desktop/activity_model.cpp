/*
 * Keeps the text, picture and colour of one table row per Dirsifter, without drawing anything. A
 * setup text of digits decides which fields get a column, and that field-to-column map is used for
 * both writing and reading cells. BuildRows must come first: it creates the rows, and Update then
 * only changes rows that exist. Rows are addressed by the Dirsifter's index in the state's table,
 * so skipped Dirsifters leave empty slots instead of shifting the others.
 */
#include "desktop/activity_model.h"

#include <cmath>

#include "common/date_time.h"

namespace brv {

// The captions stand in field-number order, the same order as the digits of the setup text, so a
// new field has to be added at the same position in both.
QString ActivityFieldCaption(int field) {
    static const char *const captions[kActivityFieldCount] = {
        "Timestamp", "Dirsifter", "Status", "Queue", "Processed", "Last Command", "Parent Scanner", "Message"};
    if (field < 0 || field >= kActivityFieldCount) return QString();
    return QString::fromLatin1(captions[field]);
}

bool ActivityFieldCentred(int field) {
    return field == kFieldStatus || field == kFieldQueue || field == kFieldProcessed;
}

// The character at position k belongs to field k, and only '1' gives it a column: "10100000" puts
// field 0 in column 0 and field 2 in column 1. A '2' is kept in Checks but shows no column. A
// short text leaves the remaining fields without one, and extra characters are ignored.
ActivityColumns ActivityColumns::FromSetup(const QString &setupText) {
    ActivityColumns c;
    for (int k = 0; k < kActivityFieldCount; ++k) {
        if (k < setupText.size() && setupText.at(k) == QLatin1Char('1')) {
            c.MonitorColumnIndex[k] = int(c.Fields.size());
            c.Fields << k;
        }
        if (k < setupText.size()) {
            const QChar ch = setupText.at(k);
            if (ch >= QLatin1Char('0') && ch <= QLatin1Char('2')) c.Checks[k] = ch.digitValue();
        }
    }
    return c;
}

QStringList ActivityColumns::Captions() const {
    QStringList out;
    for (int f : Fields) out << ActivityFieldCaption(f);
    return out;
}

QString MonitorSetupText(const std::array<int, kActivityFieldCount> &checks) {
    QString text;
    for (int v : checks) text += QString::number(v);
    return text;
}

QString ProcessedText(double count) {
    // Below 1e15 a double holds whole numbers exactly and the cast cannot overflow. Thus 1200
    // gives "1200", while 2.5 and 1e15 take the general format and give "2.5" and "1e+15".
    if (std::isfinite(count) && std::fabs(count) < 1e15 && count == std::floor(count))
        return QString::number(static_cast<qint64>(count));
    return QString::number(count, 'g', 15);
}

ActivityModel::BuildResult ActivityModel::BuildRows(const DaemonState &state) {
    // Cleared before the checks, so both early returns leave the model without rows.
    rows_.clear();
    const int count = std::min<int>(state.DirsifterCount, int(state.Dirsifters.size()));
    if (count <= 0) return BuildResult::NoDirsifters;
    bool anyEnabled = false;
    // A table holding only standby entries (2) counts as none enabled; they get rows only beside
    // at least one entry that is 1.
    for (int i = 0; i < count; ++i) anyEnabled = anyEnabled || state.Dirsifters.at(i).ENABLED == 1;
    if (!anyEnabled) return BuildResult::NoneEnabled;

    rows_.resize(count);
    for (int i = 0; i < count; ++i) {
        const Dirsifter &ds = state.Dirsifters.at(i);
        if (ds.ENABLED != 1 && ds.ENABLED != 2) continue;
        ActivityRow row;
        // At least one cell even when no column is chosen, because the placeholder below is
        // written to cell 0 unconditionally.
        row.Cells = QStringList(std::max(1, columns_.Count()), QString());
        row.Cells[0] = kActivityPlaceholder;
        setField(row, kFieldDirsifter, ds.SectionName);
        setField(row, kFieldStatus, ds.ENABLED == 1 ? QStringLiteral("Enabled") : QStringLiteral("Standby"));
        setField(row, kFieldQueue, QStringLiteral("0"));
        setField(row, kFieldProcessed, QStringLiteral("0"));
        rows_[i] = std::move(row);
    }
    return BuildResult::Built;
}

bool ActivityModel::Update(const DaemonState &state, int dsIndex, const QDateTime &now, int rowState,
                           const QString &status, const QString &queue, const QString &lastCommand,
                           const QString &parentScanner, const QString &message) {
    if (dsIndex < 0 || dsIndex >= rows_.size() || !rows_.at(dsIndex)) return false;
    ActivityRow &row = *rows_[dsIndex];
    // Only the pictures the window has; a state beyond them keeps the one shown.
    if (rowState >= 0 && rowState <= 2) row.Picture = rowState;
    switch (rowState) {
    case 0: row.Colour = kActivityBlack; break;
    case 1: row.Colour = kActivityGreen; break;
    case 2: row.Colour = kActivityNavy; break;
    default: break;
    }
    // Calls passing the same time reuse the formatted text. The empty test forces formatting on
    // the first call, whatever time it brings.
    if (stampText_.isEmpty() || now != stampFor_) {
        stampFor_ = now;
        stampText_ = FormatActivityTimestamp(now);
    }
    setField(row, kFieldTimestamp, stampText_);
    // The table may have been reloaded since the rows were built: a row whose
    // Dirsifter is gone keeps the name and count it has.
    const bool live = dsIndex < state.Dirsifters.size();
    if (live) setField(row, kFieldDirsifter, state.Dirsifters.at(dsIndex).SectionName);
    const std::pair<int, const QString *> texts[] = {{kFieldStatus, &status},
                                                     {kFieldQueue, &queue},
                                                     {kFieldLastCommand, &lastCommand},
                                                     {kFieldParentScanner, &parentScanner},
                                                     {kFieldMessage, &message}};
    // An empty text means "no change", so a caller cannot blank a cell this way.
    for (const auto &[field, text] : texts)
        if (!text->isEmpty()) setField(row, field, *text);
    if (live) setField(row, kFieldProcessed, ProcessedText(state.Dirsifters.at(dsIndex).ProcessedCount));
    return true;
}

// The pointer refers into the model's own list and is no longer valid once BuildRows runs again.
const ActivityRow *ActivityModel::Row(int dsIndex) const {
    if (dsIndex < 0 || dsIndex >= rows_.size() || !rows_.at(dsIndex)) return nullptr;
    return &*rows_.at(dsIndex);
}

QList<int> ActivityModel::RowIndexes() const {
    QList<int> out;
    for (int i = 0; i < rows_.size(); ++i)
        if (rows_.at(i)) out << i;
    return out;
}

QString ActivityModel::FieldText(int dsIndex, int field) const {
    const ActivityRow *row = Row(dsIndex);
    if (!row || field < 0 || field >= kActivityFieldCount) return QString();
    const int column = columns_.MonitorColumnIndex[field];
    if (column < 0 || column >= row->Cells.size()) return QString();
    return row->Cells.at(column);
}

// Text for a field without a column is dropped, not kept for later. The field number is not
// checked here, so callers must pass a valid one.
void ActivityModel::setField(ActivityRow &row, int field, const QString &text) const {
    const int column = columns_.MonitorColumnIndex[field];
    if (column < 0) return;
    if (column >= row.Cells.size()) row.Cells.resize(column + 1);
    row.Cells[column] = text;
}

} // namespace brv
