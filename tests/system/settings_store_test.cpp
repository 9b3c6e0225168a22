// Odd files at the daemon's key file name, met by the real program.
#include <QDir>
#include <QFile>
#include <csignal>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "common/registry_store.h"
#include "system_support.h"

using namespace brv::test;

// Whatever stands at the key file's name, the daemon starts, says once that
// it used the defaults, and ends on SIGTERM.
TEST(DaemonProcess, AnOddKeyFileNeitherStallsTheStartNorIsUsed) {
    // The three plants would each hold up a plain read in their own way: opening a FIFO for
    // reading blocks until a writer comes, /dev/zero has no end, and the third file is long but
    // finite. Each plant returns void because the ASSERT macros inside it need that.
    struct Case {
        const char *what;
        std::function<void(const QString &keyFile)> plant;
    } cases[] = {
        {"FIFO", [](const QString &k) { ASSERT_EQ(::mkfifo(QFile::encodeName(k).constData(), 0600), 0); }},
        {"link to /dev/zero", [](const QString &k) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), k)); }},
        {"4 MiB of comments",
         [](const QString &k) {
             QFile f(k);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             const QByteArray comment = "; " + QByteArray(125, 'c') + "\n";
             // Each line is 2 + 125 + 1 = 128 bytes, and 32768 of them make 4 MiB, so the one real
             // setting comes only after all of that.
             for (int i = 0; i < 32 * 1024; ++i) f.write(comment);
             f.write("BufferSize=9\n");
         }},
    };
    // Members are destroyed in reverse order, so the process goes before the sandbox folder it
    // works in. A QProcess can't be copied or moved, hence the unique_ptr in the vector.
    struct Run {
        Sandbox box;
        QProcess process;
        QString keyFile;
    };
    // Each run waits out the start-up pause: all at once.
    std::vector<std::unique_ptr<Run>> runs;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto run = std::make_unique<Run>();
        const Sandbox &box = run->box;
        run->keyFile = box.file(QStringLiteral("registry/software#corvath#brimvale#daemon.reg"));
        // The odd file has to be in place before the daemon starts and looks for its settings.
        c.plant(run->keyFile);
        const QString ini = box.write(QStringLiteral("brv5.ini"),
                                      "; test\n[CONFIGURATION]\nLOGDIRECTORY=" + box.file(QStringLiteral("logs")).toUtf8() +
                                          "\nENABLELOGGING=1\nMAXLINESLOGFILE=0\n[Alpha]\nDESCRIPTION=a\n");
        run->process.setProcessEnvironment(daemonEnvironment(box));
        run->process.start(daemonBinary(), {ini});
        ASSERT_TRUE(run->process.waitForStarted());
        runs.push_back(std::move(run));
    }
    // Runs were added in the order of the cases, so one index serves both.
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        Run &r = *runs[i];
        const QString sys = r.box.file(QStringLiteral("logs/System.log"));
        // The text stops at the path, so the check holds whatever reason the daemon gives after
        // it.
        const QString warning = QStringLiteral("WARNING: Settings key file [") + r.keyFile + QLatin1Char(']');
        EXPECT_TRUE(waitForLines(sys, {QStringLiteral("Daemon initialized"), warning}, 20000))
            << readLines(sys).join(QLatin1Char('\n')).toStdString();
        ::kill(static_cast<pid_t>(r.process.processId()), SIGTERM);
        const bool ended = r.process.waitForFinished(10000);
        // The result is already kept in ended, so killing a daemon that hangs still fails the
        // test.
        if (!ended) {
            r.process.kill();
            r.process.waitForFinished(2000);
        }
        EXPECT_TRUE(ended);
        // Counted after the process is gone, when no further warning can be added.
        EXPECT_EQ(readLines(sys).filter(warning).size(), 1);
        // The daemon's standard error said it before there was a log.
        EXPECT_EQ(QString::fromLocal8Bit(r.process.readAllStandardError()).count(r.keyFile), 1);
    }
}

// A store made 0755 whose folder another user holds locked: the daemon still
// stops at once and keeps its launch pad's place.
TEST(DaemonProcess, AnotherUsersLockOnTheStoreFolderDelaysNoSave) {
    Sandbox box;
    const QString ini = box.write(QStringLiteral("brv5.ini"),
                                  "; test\n[CONFIGURATION]\nLOGDIRECTORY=" + box.file(QStringLiteral("logs")).toUtf8() +
                                      "\nENABLELOGGING=1\n[Alpha]\nDESCRIPTION=a\n");
    // The lock is taken before the daemon starts and the holder stays in scope to the end of the
    // test, so the save at shutdown meets it.
    FolderLockHolder holder(box);
    ASSERT_TRUE(holder.Holding());
    QProcess daemon;
    daemon.setProcessEnvironment(daemonEnvironment(box));
    daemon.start(daemonBinary(), {ini});
    ASSERT_TRUE(daemon.waitForStarted());
    const QString sys = box.file(QStringLiteral("logs/System.log"));
    ASSERT_TRUE(waitForLines(sys, {QStringLiteral("Daemon initialized")}, 20000));
    QElapsedTimer stopping;
    stopping.start();
    ::kill(static_cast<pid_t>(daemon.processId()), SIGTERM);
    const bool ended = daemon.waitForFinished(30000);
    if (!ended) {
        daemon.kill();
        daemon.waitForFinished();
    }
    EXPECT_TRUE(ended);
    // A stop that sat out even one full lock wait would take at least this long and fail here.
    EXPECT_LT(stopping.elapsed(), brv::RegistryStore::kLockWaitSeconds * 1000);
    EXPECT_TRUE(readLines(sys).filter(QStringLiteral("stayed locked")).isEmpty())
        << readLines(sys).join(QLatin1Char('\n')).toStdString();
    // Read back through a store of the test's own once the daemon has ended. Only the presence of
    // a value counts, not which position it holds.
    EXPECT_TRUE(brv::RegistryStore(box.file(QStringLiteral("registry")))
                    .Read(QStringLiteral("Software\\Corvath\\Brimvale\\Daemon"), QStringLiteral("LaunchPadLeft"))
                    .has_value());
}
