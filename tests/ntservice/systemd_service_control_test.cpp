#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <csignal>
#include <memory>

#include "common/registry_store.h"
#include "core/log_writer.h"
#include "core/run_state.h"
#include "ntservice/nt_service.h"
#include "ntservice/service_settings.h"
#include "ntservice/systemd_service_control.h"
#include "ntservice_support.h"

using namespace brv;
using namespace brv::test;

namespace {

struct SystemdFixture {
    SystemdFixture() {
        options.UnitDirectory = box.file(QStringLiteral("units"));
        options.Systemctl = writeStandInSystemctl(box);
        options.Executable = QStringLiteral("/opt/brimvale/bin/brvd-nt");
    }
    // Gives a control with a complete set of ordinary settings. A test that needs another value
    // calls the setter again before Install. After a change to options, call this again rather
    // than reuse an earlier control.
    std::unique_ptr<SystemdServiceControl> control() {
        auto c = std::make_unique<SystemdServiceControl>(options);
        c->SetServiceName(QStringLiteral("Brimvale"));
        c->SetDisplayName(QStringLiteral("Brimvale"));
        c->SetLogonAccount(QStringLiteral("LocalSystem"));
        c->SetDependencies(QStringLiteral("RPCSS"));
        c->SetStartMode(QStringLiteral("auto"));
        return c;
    }
    QStringList calls() const { return readLines(box.file(QStringLiteral("calls.txt"))); }
    QString unitFile(const QString &name = QStringLiteral("Brimvale.service")) const {
        return QDir(options.UnitDirectory).filePath(name);
    }

    Sandbox box;
    SystemdControlOptions options;
};

// Compares only the end of a recorded line, so arguments placed before the wanted ones do not
// matter, but nothing may follow them.
bool hasCall(const QStringList &calls, const QString &wanted) {
    for (const QString &c : calls)
        if (c.endsWith(wanted)) return true;
    return false;
}

} // namespace

TEST(SystemdControl, InstallWritesTheUnitAndEnablesIt) {
    SystemdFixture f;
    // The space in the path is deliberate: unless the argument is quoted in ExecStart, systemd
    // would split it into two.
    f.options.ProgramArguments = [] { return QStringList{QStringLiteral("/srv/brv 5/brv5.ini")}; };
    auto c = f.control();
    EXPECT_EQ(c->IsInstalled(), 0);
    c->Install();
    EXPECT_EQ(c->IsInstalled(), 1);
    const QString unit = QString::fromUtf8(readFile(f.unitFile()));
    // The line breaks on both sides make this match a whole line, not a part of a longer one.
    EXPECT_TRUE(unit.contains(QStringLiteral("\nType=notify\n")));
    EXPECT_TRUE(unit.contains(QStringLiteral("\nExecStart=\"/opt/brimvale/bin/brvd-nt\" \"/srv/brv 5/brv5.ini\"\n")))
        << unit.toStdString();
    EXPECT_TRUE(unit.contains(QStringLiteral("\nWantedBy=")));
    // The fixture's LocalSystem account is expressed by leaving User= out, not by naming a user.
    EXPECT_FALSE(unit.contains(QStringLiteral("User=")));
    EXPECT_TRUE(hasCall(f.calls(), QStringLiteral("[enable][Brimvale.service]"))) << f.calls().join('|').toStdString();
}

TEST(SystemdControl, UninstallDisablesAndRemovesTheUnit) {
    SystemdFixture f;
    auto c = f.control();
    c->Install();
    c->Uninstall();
    EXPECT_FALSE(QFileInfo::exists(f.unitFile()));
    EXPECT_EQ(c->IsInstalled(), 0);
    EXPECT_TRUE(hasCall(f.calls(), QStringLiteral("[disable][Brimvale.service]")));
    // Not installed: still asked to disable, and no failure either way.
    QFile::remove(f.box.file(QStringLiteral("calls.txt")));
    f.box.write(QStringLiteral("exit.txt"), "1");
    EXPECT_NO_THROW(c->Uninstall());
    // calls.txt was removed after the first Uninstall, so this record can only come from the
    // second one.
    EXPECT_TRUE(hasCall(f.calls(), QStringLiteral("[disable][Brimvale.service]")));
}

TEST(SystemdControl, RefusedEnableOrDisableIsAnError) {
    SystemdFixture f;
    auto c = f.control();
    // The failing status is set before Install, so writing the unit succeeds and only the enable
    // step is refused. The file is therefore there for Uninstall to keep.
    f.box.write(QStringLiteral("exit.txt"), "3");
    EXPECT_THROW(c->Install(), ServiceControlError);
    // The unit that could not be disabled stays, so a second try can.
    EXPECT_THROW(c->Uninstall(), ServiceControlError);
    EXPECT_TRUE(QFileInfo::exists(f.unitFile()));
    // An empty systemctl path must fail the install too. A new control is built so that the
    // changed option is the one in use.
    f.options.Systemctl.clear();
    EXPECT_THROW(f.control()->Install(), ServiceControlError);
}

TEST(SystemdControl, OutsideTextCannotReshapeTheUnit) {
    SystemdFixture f;
    f.options.Executable = QStringLiteral("/opt/my dir/brvd$HOME%n\"x\\");
    auto c = f.control();
    c->SetServiceName(QStringLiteral("../evil/x"));
    // The line breaks try to start a new section and a new setting. The text may survive inside
    // another line, so the check below looks for ExecStartPre only at the start of one.
    c->SetDisplayName(QStringLiteral("Shown\n[Service]\nExecStartPre=/bin/rm -rf /"));
    c->SetLogonPassword(QStringLiteral("TopSecret42"));
    c->Install();
    const QStringList files = QDir(f.options.UnitDirectory).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    // The leading dot becomes \x2e and each slash \x2f, while the second dot stays. With no slash
    // left, the name cannot climb out of the unit folder, which is why exactly one file is found
    // there.
    EXPECT_EQ(files[0], QStringLiteral("\\x2e.\\x2fevil\\x2fx.service"));
    const QString unit = QString::fromUtf8(readFile(f.unitFile(files[0])));
    EXPECT_FALSE(unit.contains(QStringLiteral("\nExecStartPre")));
    // Traced by character: $ doubles to $$ and % to %%, so systemd expands neither, while the
    // quote and the backslash each gain a backslash. The space needs only the surrounding quotes.
    EXPECT_TRUE(unit.contains(QStringLiteral("ExecStart=\"/opt/my dir/brvd$$HOME%%n\\\"x\\\\\"\n"))) << unit.toStdString();
    // The password goes nowhere.
    EXPECT_FALSE(unit.contains(QStringLiteral("TopSecret42")));
    EXPECT_FALSE(f.calls().join(' ').contains(QStringLiteral("TopSecret42")));
    // A bad account name is refused rather than written.
    f.options.UserScope = false;
    auto d = f.control();
    // Written as it stands, this name would add a second User= line to the unit.
    d->SetLogonAccount(QStringLiteral("bad\nUser=root x"));
    EXPECT_THROW(d->Install(), ServiceControlError);
}

TEST(SystemdControl, OnlyDependenciesTheOperatorNamesReachTheUnit) {
    // The settings' default, the Windows RPC service, has no unit here.
    const struct {
        const char *dependencies;
        const char *wanted; // empty: no Wants= and no After= at all
    } cases[] = {
        {"RPCSS", ""},
        {"rpcss", ""},
        {"RPCSS network-online.target", "network-online.target"},
        {"postgresql", "postgresql.service"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dependencies);
        SystemdFixture f;
        auto control = f.control();
        control->SetDependencies(QString::fromLatin1(c.dependencies));
        control->Install();
        const QString unit = QString::fromUtf8(readFile(f.unitFile()));
        // Ignores case because the second row spells the name in small letters and must be dropped
        // just the same.
        EXPECT_FALSE(unit.contains(QLatin1String("RPCSS"), Qt::CaseInsensitive)) << unit.toStdString();
        const QString wanted = QString::fromLatin1(c.wanted);
        if (wanted.isEmpty()) {
            EXPECT_FALSE(unit.contains(QLatin1String("\nWants="))) << unit.toStdString();
            EXPECT_FALSE(unit.contains(QLatin1String("\nAfter="))) << unit.toStdString();
        } else {
            // Wants= alone would start the other unit without waiting for it, so After= must carry
            // the same names. A bare name gains .service, as postgresql does;
            // network-online.target already has a suffix and keeps it.
            EXPECT_TRUE(unit.contains(QStringLiteral("\nWants=") + wanted + QStringLiteral("\nAfter=") + wanted +
                                      QLatin1Char('\n')))
                << unit.toStdString();
        }
    }
}

TEST(SystemdControl, StartModeAndAccountShapeTheUnit) {
    // Every unit can be enabled (by hand, too); only "auto" is enabled by
    // the install itself.
    const struct { const char *mode; bool enabled; } modes[] = {
        {"auto", true}, {"manual", false}, {"automatic", false}, {"disabled", false}};
    for (const auto &m : modes) {
        SystemdFixture f;
        auto c = f.control();
        c->SetStartMode(QString::fromLatin1(m.mode));
        // Only the part after the backslash reaches User=, since the domain means nothing to the
        // unit.
        c->SetLogonAccount(QStringLiteral("DOMAIN\\brvuser"));
        // A group becomes a target. The fixture's RPCSS dependency is still set but dropped, so
        // netgroup.target stands alone on both lines.
        c->SetDependencyGroup(QStringLiteral("netgroup"));
        c->Install();
        const QString unit = QString::fromUtf8(readFile(f.unitFile()));
        EXPECT_TRUE(unit.contains(QStringLiteral("\n[Install]\nWantedBy=multi-user.target\n"))) << m.mode;
        // Compares for equality, so an unwanted enable fails the test as surely as a missing one.
        EXPECT_EQ(hasCall(f.calls(), QStringLiteral("[enable][Brimvale.service]")), m.enabled) << m.mode;
        EXPECT_TRUE(unit.contains(QStringLiteral("\nUser=brvuser\n"))) << unit.toStdString();
        EXPECT_TRUE(unit.contains(QStringLiteral("\nWants=netgroup.target\nAfter=netgroup.target\n"))) << unit.toStdString();
    }
    // A user's own manager has no multi-user.target.
    SystemdFixture f;
    f.options.UserScope = true;
    auto c = f.control();
    c->SetStartMode(QStringLiteral("manual"));
    c->Install();
    EXPECT_TRUE(readFile(f.unitFile()).contains("\n[Install]\nWantedBy=default.target\n"));
    EXPECT_FALSE(hasCall(f.calls(), QStringLiteral("[enable][Brimvale.service]")));
}

TEST(SystemdControl, PathsFromTheEnvironment) {
    Sandbox box;
    // The environment belongs to the whole test process, so these two variables are removed again
    // at the end. NOTIFY_SOCKET needs no such step, because FromEnvironment itself takes it out.
    qputenv("BRIMVALE_SYSTEMD_UNIT_DIR", box.file(QStringLiteral("u")).toLocal8Bit());
    qputenv("BRIMVALE_SYSTEMCTL", "/x/systemctl");
    qputenv("NOTIFY_SOCKET", "@brv-none");
    const SystemdControlOptions o = SystemdControlOptions::FromEnvironment();
    EXPECT_EQ(o.UnitDirectory, box.file(QStringLiteral("u")));
    EXPECT_EQ(o.Systemctl, QStringLiteral("/x/systemctl"));
    EXPECT_EQ(o.NotifySocket, QByteArray("@brv-none"));
    // Programs that scripts start must not talk to systemd in our name.
    EXPECT_FALSE(qEnvironmentVariableIsSet("NOTIFY_SOCKET"));
    qunsetenv("BRIMVALE_SYSTEMD_UNIT_DIR");
    qunsetenv("BRIMVALE_SYSTEMCTL");
}

TEST(SystemdNotify, SendsToPathAndAbstractSockets) {
    Sandbox box;
    const QByteArray path = box.file(QStringLiteral("notify")).toLocal8Bit();
    // A leading @ marks a Linux abstract socket. Such a name has no file and so is not confined to
    // the sandbox; the process id and a random number keep parallel runs apart.
    const QByteArray abstract =
        "@brimvale-test-" + QByteArray::number(::getpid()) + "-" + QByteArray::number(QRandomGenerator::global()->generate());
    for (const QByteArray &address : {path, abstract}) {
        NotifySink sink(address);
        ASSERT_TRUE(sink.bound()) << address.constData();
        QString error;
        EXPECT_TRUE(SendServiceNotification(address, "READY=1", &error)) << error.toStdString();
        EXPECT_EQ(sink.receive(), QByteArray("READY=1"));
    }
    QString error;
    // Nothing is bound at this path, so the send fails and must leave a reason in error.
    EXPECT_FALSE(SendServiceNotification(box.file(QStringLiteral("nobody")).toLocal8Bit(), "READY=1", &error));
    EXPECT_FALSE(error.isEmpty());
    // An address has to begin with a slash or an @.
    EXPECT_FALSE(SendServiceNotification("relative", "READY=1", &error));
    // At 201 bytes the path does not fit a Unix socket address, which holds 108 on Linux. It must
    // be refused, not cut short.
    EXPECT_FALSE(SendServiceNotification("/" + QByteArray(200, 'a'), "READY=1", &error));
}

// A service run as systemd starts it: READY=1 once the daemon runs,
// STOPPING=1 once SIGTERM has stopped processing.
TEST(SystemdNotify, ServiceRunTellsSystemdReadyAndStopping) {
    for (bool abstract : {false, true}) {
        SystemdFixture f;
        f.options.NotifySocket = abstract ? "@brimvale-run-" + QByteArray::number(::getpid()) + "-" +
                                                QByteArray::number(QRandomGenerator::global()->generate())
                                          : f.box.file(QStringLiteral("notify")).toLocal8Bit();
        // Bound before the service starts, as a message sent to an address nobody has bound would
        // fail.
        NotifySink sink(f.options.NotifySocket);
        ASSERT_TRUE(sink.bound());

        DaemonState state(BuildInfo{true});
        DaemonPorts ports;
        FixedClock clock(QDateTime(QDate(2024, 1, 1), QTime(12, 0)));
        LogWriter log(state, ports, clock);
        RunState runState(state, ports, log);
        state.Settings.AUTOSTART = 1;
        state.Settings.AUTOSTARTSTATE = 3;
        SystemdServiceControl control(f.options);
        bool shutDown = false;
        ServiceHost host;
        // Start and stop go to the real RunState, so the Running checks below see its true effect.
        // Shutdown only sets a flag and waiting returns at once, which keeps the test process
        // alive and quick. The lambdas hold runState and shutDown by reference, so both are
        // declared before the service.
        host.StartStop = [&](const QString &a) { runState.StartStop(a); };
        host.ShutdownDaemon = [&] { shutDown = true; };
        host.WaitSeconds = [](int) {};
        host.IsWindowsNT = [] { return true; };
        NtService service(state, log, control, host, RegistryStore(f.box.file(QStringLiteral("registry"))));

        // Before the service runs, a signal is the daemon's ordinary end.
        EXPECT_FALSE(control.DeliverStopRequest(SIGTERM));
        service.AutoStartService();
        // Only the beginning is compared, because further lines follow READY=1 in the same
        // message.
        EXPECT_TRUE(sink.receive().startsWith("READY=1\n"));
        EXPECT_TRUE(state.ServiceMode);
        EXPECT_TRUE(state.Running);

        // The request is handed over directly instead of raising a signal in the test process.
        // True means that the running service took it; once stopped, the service no longer does,
        // hence false at the end.
        EXPECT_TRUE(control.DeliverStopRequest(SIGTERM));
        EXPECT_EQ(sink.receive(), QByteArray("STOPPING=1"));
        EXPECT_FALSE(state.ServiceMode);
        EXPECT_FALSE(state.Running);
        EXPECT_TRUE(shutDown);
        EXPECT_FALSE(control.DeliverStopRequest(SIGTERM));
    }
}

TEST(SystemdNotify, NotStartedBySystemdTheRunningCallAnswersZero) {
    SystemdFixture f;
    auto c = f.control();
    // The fixture leaves NotifySocket unset. The call then answers zero without an error, and no
    // service run begins that could take a stop request.
    EXPECT_EQ(c->RunningCall(0, QStringLiteral("Brimvale - Service Started")), 0);
    EXPECT_FALSE(c->DeliverStopRequest(SIGTERM));
    // A socket that is gone is an error the service layer shows.
    f.options.NotifySocket = f.box.file(QStringLiteral("gone")).toLocal8Bit();
    EXPECT_THROW(f.control()->RunningCall(0, QString()), ServiceControlError);
}

// A configuration in /etc is found without help and adds no argument; one elsewhere is passed by
// its path. A relative path is made absolute, since the service does not start in the installer's
// working directory. value(0) gives an empty string for an empty list, so that case fails the
// check instead of reading past the end.
TEST(ServiceArguments, OnlyAConfigurationTheServiceWouldNotFindItself) {
    EXPECT_TRUE(ServiceProgramArguments(QStringLiteral("/etc/brv5.ini")).isEmpty());
    EXPECT_EQ(ServiceProgramArguments(QStringLiteral("/srv/w/brv5.ini")), QStringList{QStringLiteral("/srv/w/brv5.ini")});
    EXPECT_TRUE(QFileInfo(ServiceProgramArguments(QStringLiteral("rel/brv5.ini")).value(0)).isAbsolute());
}
