#pragma once
// Small procedures the core, the engine and the desktop share: today's week
// and weekday, the run-day rule, the window-title test, and text, folder and
// file tests. None of them keeps state, and none changes the current
// directory.
#include <QDate>
#include <QString>

#include "common/date_time.h"
#include "core/daemon_state.h"

namespace brv {

class LogWriter;
class WindowSystem;

// Weeks begin on Monday; week 1 is the week holding the year's first
// Thursday (ISO 8601), so 31 Dec can be in week 1 and 1 Jan in week 52 or 53.
QString WeekNumberText(const QDate &date);
// "1" Monday ... "7" Sunday; "7" for a date that cannot be read.
QString DayOfWeekText(const QDate &date);
// Today's, by the daemon's clock; an unreadable date gives "" and "7".
QString GetWeekNumber(const Clock &clock);
QString GetDayOfWeek(const Clock &clock);

// Character `dayOfWeek` (1-based) of a RUNDAYS mask is "1"; a mask shorter
// than that is false.
bool IsRunDay(const QString &runDays, int dayOfWeek);
// The current Dirsifter may run today.
bool IsRunDayToday(const DaemonState &state, const Clock &clock);

// A top-level window with exactly this title (ignoring case) exists. When the
// window system cannot be asked, logs "ERROR: Error in WindowExists [...]"
// as a Dirsifter error line, sets CommandFailed and answers false. Where no
// window system can be asked at all (headless, Wayland) nothing is found and
// nothing is logged. `windows`: the program's one window system.
bool WindowExists(const QString &title, DaemonState &state, LogWriter &log, WindowSystem &windows);
// What WindowExists says when the window system cannot be asked.
void ReportWindowLookupFailure(const QString &title, const QString &error, DaemonState &state, LogWriter &log);

// Every occurrence of a single character removed, case-sensitively; an empty
// or longer `character` removes nothing.
QString RemoveCharacter(const QString &text, const QString &character);
// The text without its last character; throws std::invalid_argument on an
// empty text.
QString DropLastChar(const QString &text);

// A folder that exists and may be entered.
bool DirectoryExists(const QString &path);
// Some ordinary, non-hidden file matches the path: a plain name or a
// pattern with "*" and "?" in its last part. A folder is never a file; a
// symbolic link counts as what it leads to.
bool FileExists(const QString &path);

} // namespace brv
