#include "engine/conditions.h"

#include "core/helpers.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "common/number_reader.h"
#include "engine/command_error.h"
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

} // namespace

bool IsComparisonOperator(const QString &op) {
    const Op o = operatorOf(op);
    return o >= Op::Equals && o <= Op::GreaterEqualsString;
}

bool TakesNameAsWritten(const QString &op) {
    const Op o = operatorOf(op);
    return o == Op::FileExists || o == Op::DirectoryExists || o == Op::WindowExists;
}

// The same answers as every other caller gets: ordinary visible files,
// "*" and "?" in the name, the working folder left where it is.
bool ConditionFileExists(const QString &path) { return FileExists(path); }

bool ConditionDirectoryExists(const QString &path) { return DirectoryExists(path); }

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
