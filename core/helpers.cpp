#include "core/helpers.h"

#include <QFile>
#include <QFileInfo>
#include <stdexcept>
#include <unistd.h>

#include "common/file_helpers.h"
#include "core/log_writer.h"
#include "platform/x11_windows.h"

namespace brv {

QString WeekNumberText(const QDate &date) {
    if (!date.isValid()) return QString();
    return QString::number(date.weekNumber());
}

QString DayOfWeekText(const QDate &date) {
    const int d = date.isValid() ? date.dayOfWeek() : 0; // Qt: Monday 1 ... Sunday 7
    if (d < 1 || d > 7) return QStringLiteral("7");
    return QString::number(d);
}

QString GetWeekNumber(const Clock &clock) {
    try {
        return WeekNumberText(clock.Today());
    } catch (...) {
        return QString();
    }
}

QString GetDayOfWeek(const Clock &clock) {
    try {
        return DayOfWeekText(clock.Today());
    } catch (...) {
        return QStringLiteral("7");
    }
}

bool IsRunDay(const QString &runDays, int dayOfWeek) {
    if (dayOfWeek < 1 || dayOfWeek > runDays.size()) return false;
    return runDays.at(dayOfWeek - 1) == QLatin1Char('1');
}

bool IsRunDayToday(const DaemonState &state, const Clock &clock) {
    const int i = state.CurrentDirsifter;
    if (i < 0 || i >= state.Dirsifters.size()) return false;
    return IsRunDay(state.Dirsifters[i].RUNDAYS, GetDayOfWeek(clock).toInt());
}

bool WindowExists(const QString &title, DaemonState &state, LogWriter &log, WindowSystem *windows) {
    QString error;
    try {
        std::unique_ptr<WindowSystem> own;
        if (!windows) {
            own = CreateWindowSystem();
            windows = own.get();
        }
        const WindowLookup r = windows->FindWindowByTitle(title);
        if (r.Error.isEmpty()) return r.Found;
        error = r.Error;
    } catch (const std::exception &e) {
        error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        error = QStringLiteral("Unknown error");
    }
    log.WriteLog(QStringLiteral("M"),
                 QStringLiteral("ERROR: Error in WindowExists [") + title + QStringLiteral("] [") + error +
                     QLatin1Char(']'),
                 2);
    state.CommandFailed = true;
    return false;
}

QString RemoveCharacter(const QString &text, const QString &character) {
    if (character.size() != 1) return text;
    QString out = text;
    out.remove(character.at(0), Qt::CaseSensitive);
    return out;
}

QString DropLastChar(const QString &text) {
    if (text.isEmpty()) throw std::invalid_argument("Invalid procedure call or argument");
    return text.chopped(1);
}

bool DirectoryExists(const QString &path) {
    // Asked without entering the folder: the current directory is the base of
    // every relative path and of no program search, and must not move.
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    if (!info.isDir()) return false;
    return ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

bool FileExists(const QString &path) {
    if (path.isEmpty() || QFileInfo(path).isDir()) return false;
    return !ListOrdinaryFiles(path).isEmpty();
}

} // namespace brv
