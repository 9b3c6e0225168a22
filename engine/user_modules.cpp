#include "engine/user_modules.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "engine/own_step.h"

namespace brv {
namespace {

// Longest time a program may take to get from fork to exec.
constexpr qint64 kStartLimitMs = 30000;
// How long a killed program may take to disappear before we leave its
// reaping to Qt.
constexpr qint64 kReapLimitMs = 5000;

// Runs in the child between fork and exec, so only plain system calls.
// The daemon's own files and sockets must not leak into the programs it
// starts (a program that outlives the daemon would keep its socket bound).
void markDescriptorsCloseOnExec() {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    struct rlimit rl {};
    rlim_t top = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) top = rl.rlim_cur;
    if (top > 65536) top = 65536;
    for (int fd = 3; fd < static_cast<int>(top); ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

QProcess *makeProcess(const QStringList &command) {
    auto *p = new QProcess;
    p->setProgram(command.first());
    p->setArguments(command.mid(1));
    // No pipes: a program never blocks on output nobody reads, and never
    // waits for input that will not come.
    p->setStandardInputFile(QProcess::nullDevice());
    p->setStandardOutputFile(QProcess::nullDevice());
    p->setStandardErrorFile(QProcess::nullDevice());
    p->setChildProcessModifier(markDescriptorsCloseOnExec);
    return p;
}

// Dispatches events until done() holds or the deadline passes. Returns early
// (with done() false) when the application ends every event loop.
bool waitFor(QProcess &p, const std::function<bool()> &done, const QDeadlineTimer &deadline) {
    if (done()) return true;
    if (deadline.hasExpired()) return false;
    QEventLoop loop;
    auto wake = [&] {
        if (done()) loop.quit();
    };
    QObject::connect(&p, &QProcess::stateChanged, &loop, wake);
    QObject::connect(&p, &QProcess::errorOccurred, &loop, wake);
    QObject::connect(&p, &QProcess::finished, &loop, wake);
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (!deadline.isForever()) timer.start(std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime())));
    loop.exec();
    return done();
}

// Holds the polling timer's ticks while a module is waited for: the round
// that runs the module is suspended underneath the wait, and a tick let in
// would take the busy path and stop processing for a minute per long module.
class PollingHold {
public:
    explicit PollingHold(DaemonState &state) : state_(state) { ++state_.ModuleWaitDepth; }
    ~PollingHold() { --state_.ModuleWaitDepth; }
    PollingHold(const PollingHold &) = delete;
    PollingHold &operator=(const PollingHold &) = delete;

private:
    DaemonState &state_;
};

// A program that may still run stays with its QProcess (whose destructor
// would kill it) until it ends; Qt reaps it then, so no zombie stays behind.
void release(QProcess *p) {
    if (p->state() == QProcess::NotRunning) {
        delete p;
        return;
    }
    QObject::connect(p, &QProcess::finished, p, &QObject::deleteLater);
}

} // namespace

int StartWindowShowCommand(const QString &startWindowState) {
    if (startWindowState == QLatin1String("Hide")) return 0;
    if (startWindowState == QLatin1String("Maximize")) return 3;
    if (startWindowState == QLatin1String("Minimize")) return 6;
    return 1;
}

QStringList BuildModuleCommand(const QString &program, const QString &argumentsText,
                               const std::function<QString(const QString &)> &expand) {
    QStringList command = QProcess::splitCommand(program);
    if (command.isEmpty() || command.first().isEmpty()) return {};
    const QStringList pieces = QProcess::splitCommand(argumentsText);
    for (const QString &piece : pieces) command.append(expand ? expand(piece) : piece);
    return command;
}

void RunUserDefinedModule(EngineContext &ctx, const QString &moduleName, const QString &program,
                          const QString &startWindowState, int timeoutSeconds, const QString &argumentsText,
                          const QString &waitForExit, const QString &errorOnTimeout,
                          const QString &terminateOnTimeout, const std::function<QString(const QString &)> &expand) {
    DaemonState &state = ctx.state;
    const int autoLog = state.Settings.AUTOLOGINTERNALCOMMANDS;
    (void)StartWindowShowCommand(startWindowState);
    const QString one = QStringLiteral("1");
    const bool wait = waitForExit == one;
    const bool terminate = terminateOnTimeout == one;

    auto failure = [&] {
        if (state.Settings.AUTOLOGINTERNALCOMMANDS == 1)
            ctx.LogDirsifter(QStringLiteral("ERROR-USER_DEFINED_MODULE: Error during execution of module [") +
                                 moduleName + QStringLiteral("] [") + QStringLiteral("]"),
                             2);
        state.CommandFailed = true;
    };
    auto logTimeout = [&] {
        if (state.Settings.AUTOLOGINTERNALCOMMANDS != 0)
            ctx.LogDirsifter(QStringLiteral("Module timed-out: terminating....."), 1);
    };

    if (autoLog == 1) ctx.LogDirsifter(QStringLiteral("Running User-Defined Module [") + moduleName + QLatin1Char(']'));

    const QStringList command = BuildModuleCommand(program, argumentsText, expand);
    const PollingHold hold(state);
    OwnStepResult ownStep(ctx);
    const QString step = QStringLiteral("User-Defined Module [") + moduleName + QLatin1Char(']');
    QProcess *p = command.isEmpty() ? nullptr : makeProcess(command);
    bool started = false;
    if (p) {
        p->start();
        waitFor(*p, [p] { return p->state() != QProcess::Starting; }, QDeadlineTimer(kStartLimitMs));
        started = !(p->state() == QProcess::NotRunning && p->error() == QProcess::FailedToStart);
    }
    if (!started) {
        if (p) release(p);
        // A wait on a process that never existed fails at once and counts as a time-out.
        if (wait && timeoutSeconds > 0 && terminate) logTimeout();
        failure();
        return;
    }
    if (!wait) {
        release(p);
        return;
    }

    const QDeadlineTimer deadline = timeoutSeconds > 0 ? QDeadlineTimer(qint64(timeoutSeconds) * 1000, Qt::PreciseTimer)
                                                       : QDeadlineTimer(QDeadlineTimer::Forever);
    const bool ended = waitFor(*p, [p] { return p->state() == QProcess::NotRunning; }, deadline);
    const bool timedOut = timeoutSeconds > 0 && !ended;
    if (!timedOut || !terminate) {
        // Outlived its time-out without "terminate": it keeps running on its
        // own, and what it does to the file from now on is no longer this
        // step's.
        release(p);
        ownStep.Take(step);
        return;
    }
    logTimeout();
    p->kill();
    waitFor(*p, [p] { return p->state() == QProcess::NotRunning; }, QDeadlineTimer(kReapLimitMs));
    release(p);
    ownStep.Take(step);
    if (errorOnTimeout == one) failure();
}

} // namespace brv
