#include "engine/conditions.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "common/number_reader.h"
#include "engine/file_actions.h"
#include "platform/process_list.h"

namespace brv {
namespace {

enum class Op {
    Equals, EqualsString, NotEquals, NotEqualsString, LessThen, LessThenString, GreaterThen, GreaterThenString,
    LessEquals, LessEqualsString, GreaterEquals, GreaterEqualsString, ContainsString, FileExists, DirectoryExists,
    ProcesRunning, IsEven, IsOdd, WindowExists, Unknown
};

// The names as scripts write them, case included ("ProcesRunning" with one s).
Op operatorOf(const QString &name) {
    static const struct { const char *name; Op op; } table[] = {
        {"Equals", Op::Equals},
        {"EqualsString", Op::EqualsString},
        {"NotEquals", Op::NotEquals},
        {"NotEqualsString", Op::NotEqualsString},
        {"LessThen", Op::LessThen},
        {"LessThenString", Op::LessThenString},
        {"GreaterThen", Op::GreaterThen},
        {"GreaterThenString", Op::GreaterThenString},
        {"LessEquals", Op::LessEquals},
        {"LessEqualsString", Op::LessEqualsString},
        {"GreaterEquals", Op::GreaterEquals},
        {"GreaterEqualsString", Op::GreaterEqualsString},
        {"ContainsString", Op::ContainsString},
        {"FileExists", Op::FileExists},
        {"DirectoryExists", Op::DirectoryExists},
        {"ProcesRunning", Op::ProcesRunning},
        {"IsEven", Op::IsEven},
        {"IsOdd", Op::IsOdd},
        {"WindowExists", Op::WindowExists},
    };
    for (const auto &row : table)
        if (name == QLatin1String(row.name)) return row.op;
    return Op::Unknown;
}

// Text order on the character codes, a prefix before its extensions.
int textOrder(const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseSensitive); }

// The remainder of the rounded value by 2, judged on its magnitude so that
// -3 is odd like 3. Halves round to the even neighbour.
int remainderOfTwo(const QString &text) {
    const double r = std::nearbyint(ReadNumber(text));
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) throw CommandError("Overflow");
    const std::int64_t n = static_cast<std::int64_t>(r);
    return static_cast<int>((n < 0 ? -n : n) % 2);
}

// "*" and "?" as the only wildcards; everything else is literal.
bool wildcardMatch(const QString &pattern, const QString &name) {
    qsizetype p = 0, n = 0, star = -1, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern.at(p) == QLatin1Char('?') || pattern.at(p) == name.at(n))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern.at(p) == QLatin1Char('*')) {
            star = p++;
            mark = n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern.at(p) == QLatin1Char('*')) ++p;
    return p == pattern.size();
}

} // namespace

bool IsComparisonOperator(const QString &op) {
    const Op o = operatorOf(op);
    return o >= Op::Equals && o <= Op::GreaterEqualsString;
}

bool ConditionFileExists(const QString &path) {
    if (path.isEmpty()) return false;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? path : path.mid(slash + 1);
    if (!name.contains(QLatin1Char('*')) && !name.contains(QLatin1Char('?')))
        return !IsHiddenName(name) && IsOrdinaryFile(path);
    // A pattern is true when any ordinary, visible file of that folder matches.
    const QString folder = slash < 0 ? QStringLiteral(".") : (slash == 0 ? QStringLiteral("/") : path.left(slash));
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &e : entries)
        if (!IsHiddenName(e) && wildcardMatch(name, e) && IsOrdinaryFile(JoinPath(folder, e))) return true;
    return false;
}

bool ConditionDirectoryExists(const QString &path) {
    // A folder the daemon could enter; the working folder itself is left as
    // it is, so no later relative path changes meaning.
    if (path.isEmpty()) return false;
    const QByteArray p = QFile::encodeName(path);
    struct stat st;
    return ::stat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(p.constData(), X_OK) == 0;
}

bool ConditionProcessRunning(const QString &text) {
    ProcessList list;
    list.RefreshProcessList();
    // Every path contains the empty text.
    if (text.isEmpty()) return !list.Paths().isEmpty();
    return list.IsProcessRunning(text);
}

bool EvaluateCondition(const QString &left, const QString &op, const QString &right,
                       const ConditionServices &services) {
    switch (operatorOf(op)) {
    case Op::Equals: return ReadNumber(left) == ReadNumber(right);
    case Op::EqualsString: return left == right;
    case Op::NotEquals: return ReadNumber(left) != ReadNumber(right);
    case Op::NotEqualsString: return left != right;
    case Op::LessThen: return ReadNumber(left) < ReadNumber(right);
    case Op::LessThenString: return textOrder(left, right) < 0;
    case Op::GreaterThen: return ReadNumber(left) > ReadNumber(right);
    case Op::GreaterThenString: return textOrder(left, right) > 0;
    case Op::LessEquals: return ReadNumber(left) <= ReadNumber(right);
    case Op::LessEqualsString: return textOrder(left, right) <= 0;
    case Op::GreaterEquals: return ReadNumber(left) >= ReadNumber(right);
    case Op::GreaterEqualsString: return textOrder(left, right) >= 0;
    case Op::ContainsString:
        // An empty right value occurs in every non-empty left value, and in
        // no empty one.
        return !left.isEmpty() && left.contains(right, Qt::CaseInsensitive);
    case Op::FileExists:
        return services.FileExists ? services.FileExists(left) : ConditionFileExists(left);
    case Op::DirectoryExists:
        return services.DirectoryExists ? services.DirectoryExists(left) : ConditionDirectoryExists(left);
    case Op::ProcesRunning:
        return services.IsProcessRunning ? services.IsProcessRunning(left) : ConditionProcessRunning(left);
    case Op::IsEven: return remainderOfTwo(left) != 1;
    case Op::IsOdd: return remainderOfTwo(left) == 1;
    case Op::WindowExists: return services.WindowExists ? services.WindowExists(left) : false;
    case Op::Unknown: break;
    }
    return false;
}

} // namespace brv
