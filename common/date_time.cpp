#include "common/date_time.h"

#include <QLocale>
#include <QRegularExpression>

namespace brv {
namespace {

const char *const kEnglishMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                      "jul", "aug", "sep", "oct", "nov", "dec"};

int monthFromName(const QString &name) {
    const QString n = name.toLower().remove(QLatin1Char('.'));
    const QLocale sys = QLocale::system();
    for (int m = 1; m <= 12; ++m) {
        if (sys.monthName(m, QLocale::ShortFormat).toLower().remove(QLatin1Char('.')) == n) return m;
        if (sys.standaloneMonthName(m, QLocale::ShortFormat).toLower().remove(QLatin1Char('.')) == n) return m;
        if (sys.monthName(m, QLocale::LongFormat).toLower() == n) return m;
    }
    for (int m = 1; m <= 12; ++m) {
        if (n == QLatin1String(kEnglishMonths[m - 1])) return m;
        if (n.size() > 3 && QLocale(QLocale::English).monthName(m).toLower() == n) return m;
    }
    return 0;
}

} // namespace

QString FormatLogTimestamp(const QDateTime &t) {
    return t.toString(QStringLiteral("dd-MM-yyyy HH:mm.ss"));
}

QString FormatDayText(const QDate &d) {
    return QStringLiteral("%1-%2-%3")
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(QLocale::system().monthName(d.month(), QLocale::ShortFormat))
        .arg(d.year(), 4, 10, QLatin1Char('0'));
}

QString FormatMomentText(const QDateTime &t) {
    return FormatDayText(t.date()) + QLatin1Char(' ') + t.time().toString(QStringLiteral("HH:mm:ss"));
}

std::optional<QTime> ParseTimeOfDay(const QString &text) {
    static const QRegularExpression re(
        QStringLiteral("^\\s*(\\d{1,2}):(\\d{1,2})(?:[:.](\\d{1,2}))?\\s*$"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const int h = m.captured(1).toInt(), mi = m.captured(2).toInt();
    const int s = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
    QTime t(h, mi, s);
    if (!t.isValid()) return std::nullopt;
    return t;
}

std::optional<QDateTime> ParseMoment(const QString &text, const QDate &today) {
    if (auto t = ParseTimeOfDay(text)) return QDateTime(today, *t);
    static const QRegularExpression re(QStringLiteral(
        "^\\s*(\\d{1,4})[-/ .]([^\\s\\-/.\\d]+\\.?|\\d{1,2})[-/ .](\\d{1,4})"
        "(?:\\s+(\\d{1,2}):(\\d{1,2})(?:[:.](\\d{1,2}))?)?\\s*$"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    int a = m.captured(1).toInt();
    const QString mid = m.captured(2);
    int c = m.captured(3).toInt();
    int month = 0;
    bool midNumeric = false;
    month = mid.toInt(&midNumeric);
    if (!midNumeric) month = monthFromName(mid);
    if (month < 1 || month > 12) return std::nullopt;
    int day, year;
    if (m.captured(1).size() == 4) { year = a; day = c; }
    else { day = a; year = c; if (m.captured(3).size() <= 2) year += (year < 30 ? 2000 : 1900); }
    QDate d(year, month, day);
    if (!d.isValid()) return std::nullopt;
    QTime t(0, 0, 0);
    if (!m.captured(4).isEmpty()) {
        t = QTime(m.captured(4).toInt(), m.captured(5).toInt(),
                  m.captured(6).isEmpty() ? 0 : m.captured(6).toInt());
        if (!t.isValid()) return std::nullopt;
    }
    return QDateTime(d, t);
}

} // namespace brv
