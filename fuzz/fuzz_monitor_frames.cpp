// The monitor link's frames in both directions. Each input is up to eight
// datagrams (split at "\n"), sent in order:
//  - to the daemon's monitor socket on loopback, as a monitor sends them; a
//    CONNECT after them must still be answered, so no frame may silence the
//    link, and every frame the daemon sends back is read by the monitor's
//    parser as well;
//  - to the monitor's parser, as the daemon's datagrams, and over the bus
//    entry points (first field as the command, the fields as a log line).
// Byte 0, bit 0: the daemon is the NT build. The monitor's list must stay
// within its bound whatever it is sent.
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <memory>

#include "common/date_time.h"
#include "common/guard.h"
#include "tests/fake_clock.h"
#include "common/link_frames.h"
#include "common/registry_store.h"
#include "core/access_list.h"
#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "core/log_writer.h"
#include "core/registry_settings.h"
#include "core/scrambler.h"
#include "desktop/monitor_link.h"
#include "fuzz_support.h"
#include "monitor/link_client.h"
#include "monitor/monitor_program.h"
#include "monitor/monitor_state.h"
#include "monitor/monitor_window.h"
#include "platform/x11_windows.h"

using namespace brv;

namespace {

constexpr int kMaxFrames = 8;
// A selector entry per list frame: emptied now and then so a long run
// measures the parser, not a growing combo box.
constexpr int kSelectorReset = 300;

// The monitor's bus object as the daemon's link sees it: it records the
// CONNECT answers so the harness knows the link is still answering.
struct CountingMonitorObject : MonitorComObject {
    int *connects;
    explicit CountingMonitorObject(int *c) : connects(c) {}
    void Command(const QString &keyword) override {
        if (ParseMonitorKeyword(keyword) == MonitorKeyword::Connect) ++*connects;
    }
    void SetMessage(const QString &, const QString &, int, const QString &, const QString &,
                    const QString &) override {}
};

struct DaemonSide {
    explicit DaemonSide(bool nt, const QString &registry)
        : state(BuildInfo{nt}), clock(QDateTime(QDate(2024, 1, 1), QTime(12, 0))), log(state, ports, clock),
          store(registry), key(QByteArrayLiteral("K3yOfTwentyChars0xyz")), access(store, key, state, &log) {
        access.SetComputerNameSource([] { return QStringLiteral("fuzzhost"); });
        WriteRegistrySetting(store, kDaemonRegistryKey, kAccessListValue, key.ScrambleText(QStringLiteral("127.0.0.1")));
        WriteRegistrySetting(store, kDaemonRegistryKey, kDefaultAccessValue,
                             key.ScrambleText(QStringLiteral("FUZZHOSTDeny")));
        access.LoadAccessList();
        state.DaemonInitialized = true;
        state.Settings.ENABLELOGGING = 0;
        state.Settings.MONITORPORT = 0;
        state.Dirsifters[0].SectionName = QStringLiteral("Orders");
        state.Dirsifters[1].SectionName = QStringLiteral("In>~<voices");
        state.DirsifterCount = 2;
        MonitorLinkActions actions;
        actions.StartStop = [this](const QString &a) { state.Running = a == QLatin1String("Start"); };
        actions.CreateMonitorObject = [this]() -> std::unique_ptr<MonitorComObject> {
            return std::make_unique<CountingMonitorObject>(&comConnects);
        };
        link = std::make_unique<MonitorLink>(state, log, access, actions);
        link->SetBindAddress(QHostAddress(QHostAddress::LocalHost));
        ports.Monitor = link.get();
        link->BindMonitorSocket();
        client.bind(QHostAddress(QHostAddress::LocalHost), 0);
    }

    DaemonState state;
    DaemonPorts ports;
    FixedClock clock;
    LogWriter log;
    RegistryStore store;
    Scrambler key;
    AccessList access;
    std::unique_ptr<MonitorLink> link;
    QUdpSocket client;
    int comConnects = 0;
};

// The registries of both sides; removed when the run ends (the world itself
// is never torn down, its Qt objects would outlive the application).
QTemporaryDir &registryFolder() {
    static QTemporaryDir folder;
    return folder;
}

struct World {
    World() : registry(registryFolder().path()), monitorRegistry(registry + QStringLiteral("/monitor")) {
        daemons[0] = std::make_unique<DaemonSide>(false, registry + QStringLiteral("/daemon"));
        daemons[1] = std::make_unique<DaemonSide>(true, registry + QStringLiteral("/daemon"));
        MonitorOptions o;
        o.Windows = &noWindows;
        o.EndProcess = [] {};
        o.RunModal = [](QDialog &) {};
        monitor = std::make_unique<MonitorProgram>(o, monitorRegistry);
        monitor->Startup();
        // Nothing is painted: the run measures the parsers, not the list's drawing.
        monitor->window().hide();
        // Over the bus with a daemon that takes every request, so a connect
        // (after END) never sends a datagram anywhere.
        monitor->state().UseIPC = true;
        monitor->link().SetDaemonCommand([](const QString &, const QString &) {});
        monitor->state().DirsifterLogBuffers.Reset(1);
    }
    QString registry;
    RegistryStore monitorRegistry;
    WindowSystem noWindows;
    std::unique_ptr<DaemonSide> daemons[2];
    std::unique_ptr<MonitorProgram> monitor;
};

World *world = nullptr; // lives for the run

void toMonitor(const QByteArray &frame) {
    MonitorProgram &m = *world->monitor;
    Guarded("the target looks for crashes and hangs; a refusal by exception is an answer",
            [&] { m.link().HandleDatagram(frame); });
    if (m.window().RowCount() > m.state().LogBufferSize) __builtin_trap();
    if (m.window().cmbSelectLog->count() > kSelectorReset) {
        m.window().cmbSelectLog->clear();
        m.state().DirsifterLogBuffers.Reset(1);
    }
}

// Everything the daemon sent back so far goes through the monitor's parser.
void drainReplies(DaemonSide &d, int *udpConnects) {
    while (d.client.hasPendingDatagrams()) {
        const QNetworkDatagram reply = d.client.receiveDatagram();
        if (reply.data() == BuildMonitorFrame(MonitorKeyword::Connect).toLatin1()) ++*udpConnects;
        toMonitor(reply.data());
    }
}

void toDaemon(DaemonSide &d, const QList<QByteArray> &frames) {
    const quint16 port = d.link->LocalPort();
    if (port == 0) __builtin_trap();
    for (const QByteArray &f : frames) d.client.writeDatagram(f, QHostAddress(QHostAddress::LocalHost), port);
    // The link handles datagrams in order: once this CONNECT is answered
    // (on whichever channel the frames chose) every frame before it was read.
    d.client.writeDatagram(BuildConnectRequest().toLatin1(), QHostAddress(QHostAddress::LocalHost), port);
    const int comBefore = d.comConnects;
    int udpConnects = 0;
    // Well below libFuzzer's own time limit, well above a loopback answer
    // on a busy machine.
    QDeadlineTimer deadline(8000);
    while (udpConnects == 0 && d.comConnects == comBefore) {
        if (deadline.hasExpired()) {
            qCritical("brv-fuzz: no answer to CONNECT: link on %d, via bus %d, reply port %u, running %d",
                      int(d.state.MonitorLinkOn), int(d.state.MonitorViaCom), unsigned(d.link->ReplyPort()),
                      int(d.state.Running));
            __builtin_trap(); // a frame silenced the link
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        drainReplies(d, &udpConnects);
    }
    // A STOP, so log lines are not forwarded between inputs.
    d.client.writeDatagram(BuildMonitorFrame(MonitorKeyword::Stop).toLatin1(), QHostAddress(QHostAddress::LocalHost),
                           port);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// fontconfig, which Qt's widgets load on the first text they lay out, keeps
// its configuration for the life of the process and never frees it.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("BRIMVALE_REGISTRY", "/nonexistent/brv-fuzz-registry");
    qputenv("BRIMVALE_HEADLESS_BOXES", "1");
    static int argc = 1;
    static char name[] = "brv-fuzz";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv); // lives for the run
    world = new World;
    // Qt and fontconfig set up fonts and caches on first use and keep them:
    // a warm-up round, so that is not taken for a leak of the first input.
    static const char warmUp[] = "\x01RUNNING>~<DUMMY\nCONNECT>~<DUMMY\nDATA>~<-1>~<A>~< > A>~<0>~<t\n"
                                 "DATA>~<1>~<A>~<a line>~<2>~<05-03-2024 14:08.00\nEND>~<DUMMY\nCONNECT>~<IPC";
    for (int i = 0; i < 2; ++i) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(warmUp), sizeof warmUp - 1);
        QCoreApplication::processEvents();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const bool nt = data[0] & 1;
    QList<QByteArray> frames = fuzz::Bytes(data + 1, size - 1).split('\n');
    if (frames.size() > kMaxFrames) frames.resize(kMaxFrames);

    MonitorLinkClient &link = world->monitor->link();
    // After an END only a new connect counts: connect, so each input meets
    // a live link.
    if (link.DaemonEnded()) {
        Guarded("the target looks for crashes and hangs; a refusal by exception is an answer",
                [&] { link.ToggleConnection(); });
    }
    for (const QByteArray &f : frames) toMonitor(f);
    for (const QByteArray &f : frames) {
        const QStringList fields = SplitFrameFields(QString::fromLatin1(f));
        link.IpcCommand(fields.value(0));
        bool ok = false;
        const int status = fields.value(4).toInt(&ok);
        link.IpcSetMessage(QStringLiteral("M"), fields.value(3), ok ? status : -1, fields.value(5), fields.value(1),
                           fields.value(2));
    }
    toDaemon(*world->daemons[nt ? 1 : 0], frames);
    return 0;
}
