#pragma once
// The one condition evaluator of command scripts: a left value, an operator
// name and a right value. IFTHENELSE and DOWHILE share it.
#include <QString>
#include <functional>

namespace brv {

// The tests a condition needs of the world outside the script. An empty
// member falls back to the built-in test (WindowExists: no window found).
struct ConditionServices {
    std::function<bool(const QString &path)> FileExists;
    std::function<bool(const QString &path)> DirectoryExists;
    std::function<bool(const QString &text)> IsProcessRunning;
    std::function<bool(const QString &title)> WindowExists;
};

// True for the twelve comparison operators, "Equals" to
// "GreaterEqualsString": the ones IFTHENELSE's case flag upper-cases for.
bool IsComparisonOperator(const QString &op);

// True for the operators whose left value names a file, a folder or a
// window: FileExists, DirectoryExists and WindowExists. Their value is used
// as written, whatever a case flag says: an upper-cased path does not exist
// on a file system that tells case apart.
bool TakesNameAsWritten(const QString &op);

// Evaluates one condition. Operator names are matched exactly, case included;
// an unknown name is false. Throws CommandError("Overflow") when IsEven or
// IsOdd meet a value beyond the 32-bit range.
bool EvaluateCondition(const QString &left, const QString &op, const QString &right,
                       const ConditionServices &services = {});

// The built-in tests, for callers that want them directly.
bool ConditionFileExists(const QString &path);
bool ConditionDirectoryExists(const QString &path);
bool ConditionProcessRunning(const QString &text);

} // namespace brv
