#pragma once
// What the activity monitor shows, without a window: which fields are
// columns (from the stored MonitorSetup text), one row per Dirsifter that
// can run, and how each engine step changes a row. frmMonitor draws it.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

#include "core/daemon_state.h"

namespace brv {

// The eight fields in their fixed order: the order of the MonitorSetup
// characters, of the setup dialog's boxes and of the columns.
enum ActivityField {
    kFieldTimestamp = 0,
    kFieldDirsifter,
    kFieldStatus,
    kFieldQueue,
    kFieldProcessed,
    kFieldLastCommand,
    kFieldParentScanner,
    kFieldMessage,
    kActivityFieldCount
};

QString ActivityFieldCaption(int field);
// Status, Queue and Processed are short and read best centred.
bool ActivityFieldCentred(int field);

// What a row shows before its Dirsifter's first step.
inline const QString kActivityPlaceholder = QStringLiteral("00-00-0000 00:00.00");

struct ActivityColour {
    int Red = 0, Green = 0, Blue = 0;
    friend bool operator==(const ActivityColour &, const ActivityColour &) = default;
};
inline constexpr ActivityColour kActivityGrey{150, 150, 150}; // not run yet
inline constexpr ActivityColour kActivityBlack{0, 0, 0};      // state 0
inline constexpr ActivityColour kActivityGreen{0, 128, 0};    // state 1
inline constexpr ActivityColour kActivityNavy{0, 0, 128};     // state 2

// The columns a MonitorSetup text asks for.
struct ActivityColumns {
    // Per field: -1 when not shown, else its column (0 = the row's own text).
    std::array<int, kActivityFieldCount> MonitorColumnIndex{-1, -1, -1, -1, -1, -1, -1, -1};
    // The field of each column, left to right.
    QList<int> Fields;
    // Per field, the setup box's value the text stands for (0 unticked,
    // 1 ticked, 2 greyed); nothing where the character is missing or not
    // such a number, so the box keeps what it shows.
    std::array<std::optional<int>, kActivityFieldCount> Checks{};

    static ActivityColumns FromSetup(const QString &setupText);
    int Count() const { return int(Fields.size()); }
    QStringList Captions() const;
};

// The MonitorSetup text for the setup boxes' values, in field order.
QString MonitorSetupText(const std::array<int, kActivityFieldCount> &checks);

// ProcessedCount as the column shows it: a whole number without a point.
QString ProcessedText(double count);

struct ActivityRow {
    // The row's own text first, then the sub-columns; never empty, so a row
    // keeps its own text even while no column is shown.
    QStringList Cells;
    int Picture = 0; // 0 none, 1 running, 2 nested
    ActivityColour Colour = kActivityGrey;
};

class ActivityModel {
public:
    enum class BuildResult { Built, NoDirsifters, NoneEnabled };

    // Replaces the columns; the rows are rebuilt by the next BuildRows.
    void SetColumns(ActivityColumns columns) { columns_ = std::move(columns); }
    const ActivityColumns &Columns() const { return columns_; }

    // Drops every row, then adds one for each Dirsifter with ENABLED 1 or 2,
    // in table order; none at all when no Dirsifter is defined or none has
    // ENABLED 1.
    BuildResult BuildRows(const DaemonState &state);
    void ClearRows() { rows_.clear(); }

    // One engine step on the row of dsIndex: state -1 keeps picture and
    // colour; an empty text keeps its cell, a single blank blanks it. False
    // (nothing changed) when that Dirsifter has no row.
    bool Update(const DaemonState &state, int dsIndex, const QDateTime &now, int rowState, const QString &status,
                const QString &queue, const QString &lastCommand, const QString &parentScanner,
                const QString &message);

    // The row of a Dirsifter index; null when it has none.
    const ActivityRow *Row(int dsIndex) const;
    // Dirsifter indexes that have a row, in table order.
    QList<int> RowIndexes() const;
    int RowCount() const { return int(RowIndexes().size()); }

    // The text of a field in a row; empty when the field is not shown.
    QString FieldText(int dsIndex, int field) const;

private:
    void setField(ActivityRow &row, int field, const QString &text) const;

    ActivityColumns columns_;
    // One slot per Dirsifter index of the table as it was at BuildRows.
    QList<std::optional<ActivityRow>> rows_;
    // The last moment's text: a busy round updates a row many times a second.
    QDateTime stampFor_;
    QString stampText_;
};

} // namespace brv
