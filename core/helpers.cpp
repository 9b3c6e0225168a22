/*
 * Answers questions about the day, windows and files for conditions and scheduling. The run-day
 * test chains the date functions: the clock's date becomes a weekday text, then a number, then a
 * position in the current record's RUNDAYS. A failed window lookup is logged and sets
 * CommandFailed, while the folder and file tests simply answer false.
 */
#include "core/helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "common/guard.h"
#include "core/log_writer.h"
#include "platform/x11_windows.h"

namespace brv {

QString WeekNumberText(const QDate &date) {
    if (!date.isValid()) return QString();
    return QString::number(date.weekNumber());
}

QString DayOfWeekText(const QDate &date) {
    const int d = date.isValid() ? date.dayOfWeek() : 0; // Qt: Monday 1 ... Sunday 7
    // An invalid date arrives as 0 and leaves as "7", so the run-day test treats it as Sunday.
    if (d < 1 || d > 7) return QStringLiteral("7");
    return QString::number(d);
}

QString GetWeekNumber(const Clock &clock) { return WeekNumberText(clock.Today()); }

QString GetDayOfWeek(const Clock &clock) { return DayOfWeekText(clock.Today()); }

bool IsRunDay(const QString &runDays, int dayOfWeek) {
    if (dayOfWeek < 1 || dayOfWeek > runDays.size()) return false;
    return runDays.at(dayOfWeek - 1) == QLatin1Char('1');
}

bool IsRunDayToday(const DaemonState &state, const Clock &clock) {
    const int i = state.CurrentDirsifter;
    // Only the list's bounds count here, not DirsifterCount: a fresh table passes index 0, and its
    // empty RUNDAYS then answers false.
    if (i < 0 || i >= state.Dirsifters.size()) return false;
    return IsRunDay(state.Dirsifters[i].RUNDAYS, GetDayOfWeek(clock).toInt());
}

bool WindowExists(const QString &title, DaemonState &state, LogWriter &log, WindowSystem &windows) {
    WindowLookup r;
    // A lookup can fail in two ways, through a text from FailureOf or through r.Error; Found
    // counts only when neither happened, and the first text wins in the log.
    const std::optional<QString> failure = FailureOf([&] { r = windows.FindWindowByTitle(title); });
    if (!failure && r.Error.isEmpty()) return r.Found;
    ReportWindowLookupFailure(title, failure ? *failure : r.Error, state, log);
    return false;
}

void ReportWindowLookupFailure(const QString &title, const QString &error, DaemonState &state, LogWriter &log) {
    log.WriteLog(QStringLiteral("M"),
                 QStringLiteral("ERROR: Error in WindowExists [") + title + QStringLiteral("] [") + error +
                     QLatin1Char(']'),
                 2);
    state.CommandFailed = true;
}

QString RemoveCharacter(const QString &text, const QString &character) {
    // Size counts UTF-16 units, so a character stored as a surrogate pair has size 2 and removes
    // nothing.
    if (character.size() != 1) return text;
    QString out = text;
    out.remove(character.at(0), Qt::CaseSensitive);
    return out;
}

QString DropLastChar(const QString &text) {
    // Checked first because chopped(1) is undefined on an empty text.
    if (text.isEmpty()) throw std::invalid_argument("Invalid procedure call or argument");
    return text.chopped(1);
}

bool DirectoryExists(const QString &path) {
    // Asked without entering the folder: the current directory is the base of
    // every relative path and of no program search, and must not move.
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    if (!info.isDir()) return false;
    // On a folder, X_OK is the right to enter it; access tests it for the real user, not the
    // effective one.
    return ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

namespace {

// A condition only looks, so a link counts as what it leads to, the way
// DirectoryExists finds a folder through a link. Whether a name is hidden
// is the link's own name. Never opens anything (a FIFO would block).
bool leadsToOrdinaryFile(const QString &path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISREG(st.st_mode);
}

} // namespace

bool FileExists(const QString &path) {
    if (path.isEmpty() || QFileInfo(path).isDir()) return false;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    if (name.isEmpty()) return false;
    if (!HasWildcards(name)) return !IsHiddenName(name) && leadsToOrdinaryFile(path);
    const QString folder = slash < 0 ? QStringLiteral(".") : (slash == 0 ? QStringLiteral("/") : path.left(slash));
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &e : entries) {
        if (IsHiddenName(e) || !WildcardMatch(name, e)) continue;
        // left(slash + 1) keeps the slash, so the join also holds for the root folder; the first
        // match ends the search.
        if (leadsToOrdinaryFile(slash < 0 ? e : path.left(slash + 1) + e)) return true;
    }
    return false;
}

} // namespace brv
