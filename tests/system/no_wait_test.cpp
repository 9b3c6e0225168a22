// Other programs never wait on the daemon for a file in its inbox: the
// daemon stopped (SIGSTOP, as a debugger or a job-control stop does) at any
// moment of its work holds nothing that keeps their open of the file
// waiting, or refuses one that does not wait; and its own log lines reach
// log files that live in the folder it scans.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "system_support.h"

using namespace brv::test;

namespace {

// The IfThenElse line that leaves each file where it is (its true branch
// has no action), so every round checks every file again.
const QByteArray kNoAction = "COMMAND=IfThenElse]~[1]~[Equals]~[1]~[False]~[]~[False]~[False]~[]~[True]~[False]~[False]~["
                             "]~[False]~[False]~[]~[False]~[False]~[0]~[0]~[1]~[]~[]\n";

struct Daemon {
    QProcess p;
    Daemon(const Sandbox &box, const QByteArray &cfg) {
        const QString ini = box.write(QStringLiteral("brv5.ini"), cfg);
        p.setProcessEnvironment(daemonEnvironment(box));
        p.start(daemonBinary(), {ini});
    }
    ~Daemon() {
        if (p.state() == QProcess::NotRunning) return;
        ::kill(pid(), SIGCONT);
        endProcess(p);
    }
    pid_t pid() const { return static_cast<pid_t>(p.processId()); }
};

// Waits until the kernel shows pid stopped; false after a generous cap.
bool waitStopped(pid_t pid) {
    const QString stat = QStringLiteral("/proc/%1/stat").arg(pid);
    for (int i = 0; i < 2000; ++i) {
        QFile f(stat);
        if (!f.open(QIODevice::ReadOnly)) return false;
        const QByteArray text = f.readAll();
        const qsizetype close = text.lastIndexOf(')');
        if (close > 0 && close + 2 < text.size() && (text[close + 2] == 'T' || text[close + 2] == 't')) return true;
        ::usleep(500);
    }
    return false;
}

// What the daemon held against other programs at one moment.
struct Sample {
    QStringList refused; // non-blocking opens that got EAGAIN
    bool waited = false; // a plain blocking open that did not finish in time
};

// Opens every file in folder the way another program would, both ways:
// without waiting (EAGAIN would be a lease the daemon holds), and in a
// child with a plain blocking open that an alarm cuts short.
Sample openEveryFile(const QString &folder) {
    Sample s;
    QList<QByteArray> paths;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot))
        paths << QFile::encodeName(folder + QLatin1Char('/') + name);
    for (const QByteArray &path : paths) {
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
        } else if (errno == EAGAIN) {
            s.refused << QString::fromLocal8Bit(path);
        }
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // Far less than the kernel's wait for a lease holder (lease-break-time).
        ::alarm(2);
        for (const QByteArray &path : paths) {
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) s.waited = true;
    return s;
}

// Whether the stopped daemon pid may stand inside the lease probe, the one
// stretch where a lease exists and no check can do without: at the return
// of F_SETLEASE taking a write lease (fcntl(fd, F_SETLEASE, F_WRLCK)), or in
// the few instructions before the call that gives it back, where the stop
// came with an interrupt outside any system call (the kernel shows -1). A
// stop in any other call (a log line's write, a folder opened or listed, a
// move) must find no lease held.
bool stoppedInTheLeaseProbe(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/syscall").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QList<QByteArray> words = f.readAll().trimmed().split(' ');
    bool ok = false;
    const long nr = words.value(0).toLong(&ok);
    if (!ok) return false;
    if (nr == -1) return true;
    return nr == SYS_fcntl && words.size() > 3 && words[2].toLong(nullptr, 16) == F_SETLEASE &&
           words[3].toLong(nullptr, 16) == F_WRLCK;
}

int lines(const QString &file, const QString &text) { return static_cast<int>(readLines(file).filter(text).size()); }

} // namespace

// A busy daemon stopped again and again, at random moments of its rounds
// (its log lines, its moves, the opening of the target folder): while it is
// stopped, every file of its inbox opens at once, with and without waiting.
// The one exception no lease-based check can avoid is a stop that falls
// between the call that takes the lease and the call that gives it back;
// such samples are counted apart and said.
TEST(StoppedDaemon, KeepsNoOtherProgramsOpenWaiting) {
    const struct {
        const char *what;
        bool move; // the script moves each file out (the test puts them back), else leaves it
    } cases[] = {{"files moved out", true}, {"files left in place", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        const QString inbox = box.file(QStringLiteral("inbox"));
        const QString outbox = box.file(QStringLiteral("outbox"));
        QDir().mkpath(outbox);
        for (int i = 0; i < 300; ++i) box.write(QStringLiteral("inbox/f%1.dat").arg(i), QByteArray(1024, 'x'));
        MoverOptions o;
        Daemon d(box, moverConfig(box, c.move ? moveCommand(outbox) : kNoAction, o));
        ASSERT_TRUE(d.p.waitForStarted());
        const QString log = box.file(QStringLiteral("logs/DS1_Mover.log"));
        ASSERT_TRUE(waitForLines(log, {QStringLiteral("Processing command <IFTHENELSE>")}, 20000))
            << readLines(box.file(QStringLiteral("logs/System.log"))).join(QLatin1Char('\n')).toStdString();

        const int before = lines(log, QStringLiteral("Processing command <IFTHENELSE>"));
        QStringList refused;
        int waited = 0, samples = 0, inProbe = 0;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000) {
            if (c.move && QDir(inbox).isEmpty(QDir::Files | QDir::NoDotAndDotDot)) {
                // Back for another round.
                for (const QString &name : QDir(outbox).entryList(QDir::Files | QDir::NoDotAndDotDot))
                    QFile::rename(outbox + QLatin1Char('/') + name, inbox + QLatin1Char('/') + name);
            }
            ASSERT_EQ(::kill(d.pid(), SIGSTOP), 0);
            ASSERT_TRUE(waitStopped(d.pid()));
            const Sample s = openEveryFile(inbox);
            const bool held = s.waited || !s.refused.isEmpty();
            const bool probing = held && stoppedInTheLeaseProbe(d.pid());
            ASSERT_EQ(::kill(d.pid(), SIGCONT), 0);
            ++samples;
            if (probing) {
                ++inProbe;
                continue;
            }
            refused << s.refused;
            waited += s.waited ? 1 : 0;
            ::usleep(QRandomGenerator::global()->bounded(1000, 8000));
        }
        std::printf("%s: %d samples, %d stopped in the lease probe's own call\n", c.what, samples, inProbe);
        EXPECT_EQ(refused, QStringList{}) << "in " << samples << " samples";
        EXPECT_EQ(waited, 0) << "of " << samples << " samples";
        // The daemon was at work while it was sampled.
        EXPECT_GT(lines(log, QStringLiteral("Processing command <IFTHENELSE>")), before);
        EXPECT_EQ(d.p.state(), QProcess::Running);
    }
}

// Log files in a folder the daemon scans (and so checks, like any other
// file, with its subfolders): the line each step says reaches them, even
// the one said while the file being checked is that very log file.
TEST(LogsInTheScannedFolder, LoseNoLine) {
    Sandbox box;
    const QByteArray root = box.path().toLocal8Bit();
    QByteArray cfg = moverConfig(box, kNoAction);
    // Trimmed logs are opened for each line, the way a lease check would see them.
    cfg.replace("LOGDIRECTORY=" + root + "/logs\n", "LOGDIRECTORY=" + root + "/inbox/logs\n");
    cfg.replace("MAXLINESLOGFILE=0\n", "MAXLINESLOGFILE=100000\n");
    cfg.replace("ENABLED=1\n", "ENABLED=1\nINCLUDESUBDIR=1\n");
    QDir().mkpath(box.file(QStringLiteral("inbox/logs")));
    box.write(QStringLiteral("inbox/data.txt"), "data");
    Daemon d(box, cfg);
    ASSERT_TRUE(d.p.waitForStarted());
    const QString log = box.file(QStringLiteral("inbox/logs/DS1_Mover.log"));
    const QString found = QStringLiteral("Found file: [") + log + QLatin1Char(']');
    // Two rounds that checked the log file itself.
    QElapsedTimer t;
    t.start();
    while (lines(log, found) < 2 && t.elapsed() < 30000) QThread::msleep(50);
    ASSERT_GE(lines(log, found), 2) << readLines(log).join(QLatin1Char('\n')).toStdString();
    // Every file found, the log files among them, has its command line next
    // but one (after the line of its state).
    const QStringList all = readLines(log);
    int checked = 0;
    for (qsizetype i = 0; i + 1 < all.size(); ++i) {
        if (!all[i].contains(QLatin1String("Found file: ["))) continue;
        // The last file may still be on its way.
        if (i + 3 >= all.size()) break;
        ++checked;
        bool said = false;
        for (qsizetype j = i + 1; j < all.size() && !all[j].contains(QLatin1String("Found file: [")); ++j)
            said = said || all[j].contains(QLatin1String("Processing command <IFTHENELSE> ....."));
        EXPECT_TRUE(said) << all[i].toStdString();
    }
    EXPECT_GE(checked, 4);
}
