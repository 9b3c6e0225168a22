/*
 * Checks two ways of running a step that may throw. Guarded swallows the exception and tells by
 * its result whether the step ran to its end; the reason goes to a logging category that is quiet
 * until filter rules enable it. FailureOf hands the reason back to the caller instead.
 * CategoryLines collects the log lines by standing in for Qt's process-wide message handler, so
 * the tests can compare exact texts.
 */
#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QStringList>
#include <stdexcept>

#include "common/guard.h"

namespace brv {
namespace {

// What reaches Qt's message handler in one category while it lives.
class CategoryLines {
public:
    explicit CategoryLines(const char *category) : category_(category) {
        // Set before the handler goes in, so that the first message already finds its collector.
        seen_ = this;
        previous_ = qInstallMessageHandler(&CategoryLines::handle);
    }
    ~CategoryLines() {
        qInstallMessageHandler(previous_);
        seen_ = nullptr;
    }
    QStringList lines;

private:
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &text) {
        // Messages of other categories are dropped here, not passed on to previous_.
        if (seen_ && context.category && qstrcmp(context.category, seen_->category_) == 0) seen_->lines.append(text);
    }
    // One slot for the whole process, as a Qt handler carries no user data: a second collector
    // alive at once would take the lines of the first.
    static inline CategoryLines *seen_ = nullptr;
    const char *category_;
    QtMessageHandler previous_ = nullptr;
};

// Quiet unless the operator asks for the category.
TEST(Guard, SwallowingIsQuietByDefault) {
    CategoryLines swallowed("brimvale.swallowed");
    EXPECT_FALSE(Guarded("the tray may be missing", [] { throw std::runtime_error("disk gone"); }));
    EXPECT_TRUE(swallowed.lines.isEmpty());
}

TEST(Guard, SwallowingLeavesATraceWithItsReason) {
    QLoggingCategory::setFilterRules(QStringLiteral("brimvale.swallowed.debug=true"));
    // An empty rule string takes the debug rule back even when a check fails, so later tests start
    // quiet.
    const auto quietAgain = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    CategoryLines swallowed("brimvale.swallowed");
    const struct {
        const char *name;
        std::function<void()> step;
        bool ran;
        const char *trace;
    } cases[] = {
        {"fine", [] {}, true, nullptr},
        {"standard", [] { throw std::runtime_error("disk gone"); }, false, "the tray may be missing: disk gone"},
        {"other", [] { throw 42; }, false, "the tray may be missing: unknown exception"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One collector serves all cases, so the lines of the case before must go.
        swallowed.lines.clear();
        EXPECT_EQ(Guarded("the tray may be missing", c.step), c.ran);
        if (c.trace)
            EXPECT_EQ(swallowed.lines, QStringList{QString::fromLatin1(c.trace)});
        else
            EXPECT_TRUE(swallowed.lines.isEmpty());
    }
}

TEST(Guard, TheEdgeHelperHandsBackWhatWentWrong) {
    EXPECT_EQ(FailureOf([] {}), std::nullopt);
    EXPECT_EQ(FailureOf([] { throw std::runtime_error("no socket"); }), QStringLiteral("no socket"));
    EXPECT_EQ(FailureOf([] { throw 1; }), QStringLiteral("Unknown error"));
}

} // namespace
} // namespace brv
