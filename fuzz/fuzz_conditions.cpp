// EvaluateCondition with any left value, operator and right value. The
// world-facing tests are answered by pure hooks, so a run never touches the
// file system or the process list.
#include <QStringList>

#include "engine/conditions.h"
#include "engine/command_error.h"
#include "fuzz_support.h"

using namespace brv;

namespace {

const char *const kOperators[] = {
    "Equals", "EqualsString", "NotEquals", "NotEqualsString", "LessThen", "LessThenString", "GreaterThen",
    "GreaterThenString", "LessEquals", "LessEqualsString", "GreaterEquals", "GreaterEqualsString",
    "ContainsString", "FileExists", "DirectoryExists", "ProcesRunning", "IsEven", "IsOdd", "WindowExists",
};
constexpr int kOperatorCount = sizeof(kOperators) / sizeof(kOperators[0]);

bool oddLength(const QString &s) { return s.size() % 2 == 1; }

ConditionServices pureServices() {
    ConditionServices s;
    s.FileExists = oddLength;
    s.DirectoryExists = [](const QString &p) { return !oddLength(p); };
    s.IsProcessRunning = [](const QString &t) { return t.contains(QLatin1Char('x')); };
    s.WindowExists = [](const QString &t) { return t.startsWith(QLatin1Char('W')); };
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::InitQt();
    return 0;
}

// Byte 0: bit 0 picks UTF-8 or Latin-1, the rest picks the operator (one
// past the list: the operator is the text's second line). Then
// "left\nright" or "left\noperator\nright".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    static const ConditionServices services = pureServices();
    const QString text = fuzz::Text(fuzz::Bytes(data + 1, size - 1), data[0] & 1);
    const int pick = (data[0] >> 1) % (kOperatorCount + 1);
    const bool freeOperator = pick == kOperatorCount;
    const QStringList parts = text.split(QLatin1Char('\n'));
    qsizetype i = 0;
    const QString left = parts.value(i++);
    const QString op = freeOperator ? parts.value(i++) : QString::fromLatin1(kOperators[pick]);
    const QString right = parts.mid(i).join(QLatin1Char('\n'));

    try {
        const bool r = EvaluateCondition(left, op, right, services);
        // Each comparison and its negation disagree.
        if (op == QLatin1String("Equals") && r == EvaluateCondition(left, QStringLiteral("NotEquals"), right, services))
            __builtin_trap();
        if (op == QLatin1String("EqualsString") &&
            r == EvaluateCondition(left, QStringLiteral("NotEqualsString"), right, services))
            __builtin_trap();
        if (op == QLatin1String("IsEven") && r == EvaluateCondition(left, QStringLiteral("IsOdd"), right, services))
            __builtin_trap();
        IsComparisonOperator(op);
    } catch (const CommandError &) {
        // IsEven / IsOdd beyond the 32-bit range: the command fails, as designed.
    }
    return 0;
}
