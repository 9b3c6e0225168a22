#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <unistd.h>

#include "common/registry_store.h"
#include "service_stand_ins.h"

#include "system_support.h"

using namespace brv::test;

namespace {

// Runs a program to its end; its exit code, or -1 when it did not end.
int runToEnd(const QString &program, const QStringList &args, const QProcessEnvironment &env, QString *output) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(180000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Installs the build into <box>/prefix as the README says; false with
// cmake's words in *output when that fails.
bool installInto(const Sandbox &box, QString *prefix, QString *output) {
    *prefix = box.file(QStringLiteral("prefix"));
    return runToEnd(QStringLiteral(BRIMVALE_CMAKE_COMMAND),
                    {QStringLiteral("--install"), QStringLiteral(BRIMVALE_BUILD_DIR), QStringLiteral("--prefix"), *prefix},
                    QProcessEnvironment::systemEnvironment(), output) == 0;
}

bool cmakeAtHand() { return QFileInfo(QStringLiteral(BRIMVALE_CMAKE_COMMAND)).isExecutable(); }

// The program and arguments of a unit's ExecStart line, as systemd splits
// and unquotes them (the quoting -install writes: "\\", "\"", "%%", "$$").
QStringList execStart(const QString &unit) {
    QStringList words;
    for (const QString &line : unit.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("ExecStart="))) continue;
        const QString text = line.mid(10);
        QString word;
        bool quoted = false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('"')) {
                if (quoted) words << word;
                word.clear();
                quoted = !quoted;
            } else if (quoted && c == QLatin1Char('\\') && i + 1 < text.size()) {
                word += text.at(++i);
            } else if (quoted && (c == QLatin1Char('%') || c == QLatin1Char('$')) && i + 1 < text.size() &&
                       text.at(i + 1) == c) {
                word += text.at(++i);
            } else if (quoted) {
                word += c;
            }
        }
    }
    return words;
}

} // namespace

// Installed the way a Linux user installs it, into a prefix of its own: the
// programs with their Plugins folder, links in bin, the example
// configuration; then the installed daemon runs a configuration that needs
// its plug-in, and -install names the installed program in its unit.
TEST(Install, TheInstalledDaemonRunsWithItsPlugInsAndInstallsItsOwnUnit) {
    if (!cmakeAtHand()) GTEST_SKIP() << "cmake is not at " BRIMVALE_CMAKE_COMMAND;
    Sandbox box;
    QString prefix, out;
    ASSERT_TRUE(installInto(box, &prefix, &out)) << out.toStdString();

    // Programs and plug-ins together, links to the programs in bin.
    for (const char *name : {"brvd-nt", "brvd-nont", "BrimvaleMon", "brv-access-list"}) {
        SCOPED_TRACE(name);
        const QFileInfo link(prefix + QStringLiteral("/bin/") + QLatin1String(name));
        EXPECT_TRUE(link.isSymLink());
        EXPECT_EQ(link.canonicalFilePath(),
                  QFileInfo(prefix + QStringLiteral("/lib/brimvale/") + QLatin1String(name)).canonicalFilePath());
        EXPECT_TRUE(QFileInfo(link.canonicalFilePath()).isExecutable());
    }
    EXPECT_TRUE(QFileInfo::exists(prefix + QStringLiteral("/lib/brimvale/Plugins/sample.so")));
    EXPECT_TRUE(QFileInfo::exists(prefix + QStringLiteral("/share/brimvale/examples/brv5.ini")));

    // The installed daemon, started through its link, finds its plug-in and
    // runs a script that uses it.
    const QByteArray root = box.path().toLatin1();
    QDir(box.path()).mkpath(QStringLiteral("inbox"));
    const QString ini = box.write(
        QStringLiteral("brv5.ini"),
        "; installed\n[CONFIGURATION]\nLOGDIRECTORY=" + root + "/logs\nENABLELOGGING=1\nMAXLINESLOGFILE=0\n"
        "AUTOLOGINTERNALCOMMANDS=1\nPOLLINGRATE=1\nAUTOSTART=1\nAUTOSTARTSTATE=2\n"
        "[Inbox]\nTRIGGER=FILE\nSCANDIRECTORY=" + root + "/inbox\nINPUTFILTER=*\nINTERVAL=1\nSTABLETIMER=-1\nENABLED=1\n"
        "COMMAND=FileLength]~[<SCANPATHFILENAME>]~[1\n"
        "COMMAND=IfThenElse]~[<LV1>]~[Equals]~[7]~[False]~[]~[False]~[True]~[" + root +
        "/outbox]~[False]~[False]~[False]~[]~[False]~[False]~[]~[False]~[False]~[0]~[0]~[1]~[]~[]\n");
    QProcess daemon;
    daemon.setProcessEnvironment(daemonEnvironment(box));
    daemon.setProcessChannelMode(QProcess::MergedChannels);
    daemon.start(prefix + QStringLiteral("/bin/brvd-nont"), {ini});
    ASSERT_TRUE(daemon.waitForStarted());
    const QString systemLog = box.file(QStringLiteral("logs/System.log"));
    EXPECT_TRUE(waitForLines(systemLog, {QStringLiteral("1 Plugins loaded"), QStringLiteral("Processing Started")}, 30000))
        << readLines(systemLog).join(QLatin1Char('\n')).toStdString();
    box.write(QStringLiteral("inbox/seven.txt"), "7 bytes");
    const QString moved = box.file(QStringLiteral("outbox/seven.txt"));
    for (int i = 0; i < 300 && !QFile::exists(moved); ++i) QThread::msleep(100);
    EXPECT_TRUE(QFile::exists(moved)) << readLines(box.file(QStringLiteral("logs/DS1_Inbox.log"))).join(QLatin1Char('\n')).toStdString();
    ::kill(static_cast<pid_t>(daemon.processId()), SIGTERM);
    EXPECT_TRUE(daemon.waitForFinished(20000));
    // Headless, the launch pad and its tip still show (as tool windows Qt
    // raises): the window system's "does not support" warnings stay out of
    // the output.
    EXPECT_FALSE(daemon.readAll().contains("This plugin does not support"));

    // -install from the installed copy, through its link: the unit runs the
    // installed program itself. A stand-in systemctl records its calls.
    const QString calls = box.file(QStringLiteral("calls.txt"));
    const QString systemctl = box.write(
        QStringLiteral("tools/systemctl"),
        QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> '%1'; done\necho >> '%1'\nexit 0\n")
            .arg(calls)
            .toLocal8Bit());
    QFile::setPermissions(systemctl, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = daemonEnvironment(box);
    env.insert(QStringLiteral("BRIMVALE_SYSTEMD_UNIT_DIR"), box.file(QStringLiteral("units")));
    env.insert(QStringLiteral("BRIMVALE_SYSTEMCTL"), systemctl);
    env.insert(QStringLiteral("windir"), box.path());
    env.remove(QStringLiteral("NOTIFY_SOCKET"));
    ASSERT_EQ(runToEnd(prefix + QStringLiteral("/bin/brvd-nt"), {QStringLiteral("-install")}, env, &out), 0)
        << out.toStdString();
    const QStringList units = QDir(box.file(QStringLiteral("units"))).entryList({QStringLiteral("*.service")});
    ASSERT_EQ(units.size(), 1) << out.toStdString();
    const QString unit = QString::fromUtf8(readFile(box.file(QStringLiteral("units/")) + units.first()));
    const QString installed = QFileInfo(prefix + QStringLiteral("/lib/brimvale/brvd-nt")).canonicalFilePath();
    EXPECT_TRUE(unit.contains(QStringLiteral("ExecStart=\"") + installed + QLatin1Char('"'))) << unit.toStdString();
    EXPECT_FALSE(unit.contains(QStringLiteral(BRIMVALE_BIN_DIR))) << unit.toStdString();
    // No start mode stored: "manual", installed but not enabled.
    EXPECT_TRUE(readFile(calls).contains("[daemon-reload]"));
    EXPECT_FALSE(readFile(calls).contains("[enable]"));
}

// The README's service set-up on a fresh machine: the installed service
// example as the configuration, "-install" from the installed program (a
// stand-in systemctl on PATH), then what the unit starts, under a
// notification socket as systemd gives it: the service reports READY.
TEST(Install, TheInstalledServiceUnitStartsAndReportsReady) {
    if (!cmakeAtHand()) GTEST_SKIP() << "cmake is not at " BRIMVALE_CMAKE_COMMAND;
    Sandbox box;
    QString prefix, out;
    ASSERT_TRUE(installInto(box, &prefix, &out)) << out.toStdString();
    QByteArray example = readFile(prefix + QStringLiteral("/share/brimvale/examples/brv5-service.ini"));
    ASSERT_FALSE(example.isEmpty());
    example.replace("@WORK@", box.file(QStringLiteral("work")).toLocal8Bit());
    // Where the daemon looks without a path: $windir, /etc on a real machine.
    const QString ini = box.write(QStringLiteral("etc/brv5.ini"), example);
    writeStandInSystemctl(box);
    const QString calls = box.file(QStringLiteral("calls.txt"));
    const QString installed = QFileInfo(prefix + QStringLiteral("/lib/brimvale/brvd-nt")).canonicalFilePath();
    const QString wantedBy = ::geteuid() == 0 ? QStringLiteral("multi-user.target") : QStringLiteral("default.target");

    const struct {
        const char *startupMode;
        bool enabled;
    } modes[] = {{"Automatic", true}, {"", false}};
    for (const auto &m : modes) {
        SCOPED_TRACE(m.startupMode);
        QFile::remove(calls);
        brv::RegistryStore(box.file(QStringLiteral("registry")))
            .Write(QStringLiteral("Software\\Corvath\\Brimvale\\Daemon\\Service"), QStringLiteral("StartupMode"),
                   QString::fromLatin1(m.startupMode));
        QProcessEnvironment env = daemonEnvironment(box);
        env.insert(QStringLiteral("BRIMVALE_SYSTEMD_UNIT_DIR"), box.file(QStringLiteral("units")));
        env.remove(QStringLiteral("BRIMVALE_SYSTEMCTL"));
        env.insert(QStringLiteral("PATH"), box.file(QStringLiteral("bin")) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("windir"), box.file(QStringLiteral("etc")));
        env.remove(QStringLiteral("NOTIFY_SOCKET"));
        ASSERT_EQ(runToEnd(prefix + QStringLiteral("/bin/brvd-nt"), {QStringLiteral("-install")}, env, &out), 0)
            << out.toStdString();
        const QString unit = QString::fromUtf8(readFile(box.file(QStringLiteral("units/Brimvale.service"))));
        EXPECT_TRUE(unit.contains(QStringLiteral("\n[Install]\nWantedBy=") + wantedBy + QLatin1Char('\n')))
            << unit.toStdString();
        EXPECT_EQ(readFile(calls).contains("[enable][Brimvale.service]"), m.enabled) << readFile(calls).constData();
        EXPECT_EQ(execStart(unit), (QStringList{installed, ini})) << unit.toStdString();
    }

    // What systemd runs: the unit's ExecStart, with NOTIFY_SOCKET and no windir.
    const QStringList command = execStart(QString::fromUtf8(readFile(box.file(QStringLiteral("units/Brimvale.service")))));
    ASSERT_FALSE(command.isEmpty());
    const QByteArray socketPath = box.file(QStringLiteral("notify")).toLocal8Bit();
    NotifySink sink(socketPath);
    ASSERT_TRUE(sink.bound());
    QProcessEnvironment env = daemonEnvironment(box);
    env.remove(QStringLiteral("windir"));
    env.insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromLocal8Bit(socketPath));
    // The unit's own environment and runtime folder, as systemd gives them
    // ("%t" is /run for a system unit); a user's manager sets its own.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const QString run = box.file(QStringLiteral("run"));
    if (::geteuid() != 0) env.insert(QStringLiteral("XDG_RUNTIME_DIR"), box.file(QStringLiteral("runtime")));
    for (const QString &line : QString::fromUtf8(readFile(box.file(QStringLiteral("units/Brimvale.service")))).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("RuntimeDirectory="))) {
            ASSERT_TRUE(QDir().mkpath(run + QLatin1Char('/') + line.mid(17)));
            ASSERT_TRUE(QFile::setPermissions(run + QLatin1Char('/') + line.mid(17),
                                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        } else if (line.startsWith(QLatin1String("Environment="))) {
            const QString assignment = line.mid(12).replace(QLatin1String("%t"), run);
            env.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
        }
    }
    QProcess service;
    service.setProcessEnvironment(env);
    service.setProcessChannelMode(QProcess::MergedChannels);
    service.start(command.first(), command.mid(1));
    ASSERT_TRUE(service.waitForStarted(10000));
    const QByteArray ready = sink.receive(60000);
    // systemctl stop: SIGTERM to the main process.
    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    const QByteArray stopping = sink.receive(20000);
    const bool ended = service.waitForFinished(30000);
    if (!ended) {
        service.kill();
        service.waitForFinished();
    }
    const QString systemLog = box.file(QStringLiteral("work/logs/System.log"));
    const QByteArray output = service.readAll();
    EXPECT_TRUE(ready.startsWith("READY=1\n")) << ready.constData() << "\n"
                                                 << readLines(systemLog).join(QLatin1Char('\n')).toStdString()
                                                 << output.constData();
    // A clean start says nothing but its own lines: no runtime-folder
    // warning of Qt's in the journal, and none of the headless window
    // system's about raising the launch pad or passing size hints.
    EXPECT_FALSE(output.contains("XDG_RUNTIME_DIR")) << output.constData();
    EXPECT_FALSE(output.contains("This plugin does not support")) << output.constData();
    EXPECT_EQ(stopping, QByteArray("STOPPING=1"));
    EXPECT_TRUE(ended);
    EXPECT_TRUE(waitForLines(systemLog, {QStringLiteral("AutoStarting - Service"), QStringLiteral("Processing Started"),
                                         QStringLiteral("Program Stopped.")},
                             1000))
        << readLines(systemLog).join(QLatin1Char('\n')).toStdString();
}

namespace {

// The README's command lines (its indented blocks) that hold `part`.
QStringList readmeCommands(const QString &part) {
    QStringList found;
    for (const QString &line : readLines(QStringLiteral(BRIMVALE_SOURCE_DIR "/README.md")))
        if (line.startsWith(QLatin1String("    ")) && line.contains(part)) found << line.trimmed();
    return found;
}

} // namespace

// The README's service and remote-monitor steps, as written, on a machine
// that has only what the install put in place: the paths of a real machine
// are those of the sandbox, and sudo is left out.
TEST(Install, TheReadmesStepsNeedNothingButWhatIsInstalled) {
    if (!cmakeAtHand()) GTEST_SKIP() << "cmake is not at " BRIMVALE_CMAKE_COMMAND;
    Sandbox box;
    QString prefix, out;
    ASSERT_TRUE(installInto(box, &prefix, &out)) << out.toStdString();
    ASSERT_TRUE(QDir().mkpath(box.file(QStringLiteral("etc"))));
    const auto inSandbox = [&](QString command) {
        command.replace(QLatin1String("sudo "), QString());
        command.replace(QLatin1String("/usr/local"), prefix);
        command.replace(QLatin1String("/srv/brimvale"), box.file(QStringLiteral("work")));
        command.replace(QLatin1String("/etc/brv5.ini"), box.file(QStringLiteral("etc/brv5.ini")));
        return command;
    };
    QProcessEnvironment env = daemonEnvironment(box);
    const auto run = [&](const QString &command) {
        return runToEnd(QStringLiteral("bash"), {QStringLiteral("-c"), inSandbox(command)}, env, &out);
    };

    // The service's configuration and the folders it names.
    QStringList steps = readmeCommands(QStringLiteral("mkdir -p /srv/brimvale"));
    steps += readmeCommands(QStringLiteral("brv5-service.ini | sudo tee /etc/brv5.ini"));
    ASSERT_EQ(steps.size(), 2);
    for (const QString &step : steps) ASSERT_EQ(run(step), 0) << step.toStdString() << "\n" << out.toStdString();
    const QStringList ini = readLines(box.file(QStringLiteral("etc/brv5.ini")));
    int folders = 0;
    for (const QString &line : ini)
        for (const char *key : {"SCANDIRECTORY=", "LOGDIRECTORY="})
            if (line.startsWith(QLatin1String(key))) {
                ++folders;
                const QString folder = line.mid(int(qstrlen(key)));
                EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
            }
    EXPECT_EQ(folders, 2);

    // The access list, with the installed tool.
    const QStringList accessList = readmeCommands(QStringLiteral("/brv-access-list "));
    ASSERT_FALSE(accessList.isEmpty());
    for (const QString &step : accessList) {
        EXPECT_TRUE(step.contains(QLatin1String("/usr/local/bin/brv-access-list"))) << step.toStdString();
        EXPECT_EQ(run(step), 0) << step.toStdString() << "\n" << out.toStdString();
    }
    EXPECT_FALSE(brv::RegistryStore(box.file(QStringLiteral("registry")))
                     .Read(QStringLiteral("Software\\Corvath\\Brimvale\\Daemon"), QStringLiteral("DefaultAccess"))
                     .value_or(QString())
                     .isEmpty());
    // The monitor, from where the install put it.
    const QStringList monitor = readmeCommands(QStringLiteral("BrimvaleMon"));
    ASSERT_FALSE(monitor.isEmpty());
    const QString program = inSandbox(monitor.first()).section(QLatin1Char(' '), 0, 0);
    EXPECT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
}
