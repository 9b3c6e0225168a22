#include "monitor/link_client.h"


#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <stdexcept>

#include "common/log_text.h"
#include "common/computer_name.h"
#include "common/guard.h"
#include "common/number_reader.h"
#include "monitor/monitor_log.h"
#include "monitor/monitor_settings.h"
#include "monitor/monitor_state.h"
#include "monitor/monitor_window.h"

namespace brv {
namespace {

// The leading decimal number of a port text, as a 16-bit value (throws
// OverflowError beyond it).
int portFromText(const QString &text) { return ReadNumber16(text); }

} // namespace

MonitorLinkClient::MonitorLinkClient(MonitorState &state, frmLogwindow &window, MonitorLog &log,
                                     MonitorSettings &settings, QObject *parent)
    : QObject(parent), state_(state), window_(window), log_(log), settings_(settings) {
    socket_ = new QUdpSocket(this);
    connect(socket_, &QUdpSocket::readyRead, this, &MonitorLinkClient::readPending);
    connect(socket_, &QUdpSocket::errorOccurred, this, [this] {
        // Handled after the socket's own signal has returned: closing it
        // from inside is not safe.
        QTimer::singleShot(0, this, [this] { HandleSocketError(); });
    });
}

MonitorLinkClient::~MonitorLinkClient() = default;

quint16 MonitorLinkClient::LocalPort() const {
    return socket_->state() == QAbstractSocket::BoundState ? socket_->localPort() : 0;
}

void MonitorLinkClient::ToggleConnection() {
    if (state_.Connected) disconnectLink();
    else connectLink();
}

void MonitorLinkClient::connectLink() {
    if (state_.UseIPC || window_.cmbRemote->currentText().isEmpty())
        window_.cmbRemote->setEditText(QStringLiteral("Localhost"));
    const QString text = window_.cmbRemote->currentText();

    // Host and port first: a port beyond 16 bits stops the connect before
    // anything has changed.
    QString host = text;
    int port = state_.DefaultPort;
    if (text.contains(QLatin1Char(':'))) {
        const QStringList parts = text.split(QLatin1Char(':'));
        host = parts.at(0);
        port = portFromText(parts.at(1));
    }
    state_.DaemonHost = host;
    state_.DaemonPort = port;

    state_.DirsifterLogBuffers.Reset(1);
    // From here on the daemon's answers count again.
    daemonEnded_ = false;
    if (state_.UseIPC) {
        log_.AddSystemLine(QStringLiteral("Connecting with ") + state_.DaemonHost, 0);
    } else {
        log_.AddSystemLine(QStringLiteral("Connecting with ") + state_.DaemonHost + QLatin1Char(':') +
                               QString::number(state_.DaemonPort),
                           0);
        closeSocket();
    }
    clearDirsifterList();
    window_.cmbSelectLog->addItem(QStringLiteral("All"));
    window_.cmbSelectLog->setCurrentIndex(0);
    state_.SelectedLog = 0;

    if (state_.UseIPC) {
        daemonCommand(MonitorKeywordText(MonitorKeyword::Connect));
    } else {
        setupUdpSocket();
        SendToDaemon(BuildConnectRequest());
    }
    settings_.AddHostToHistory(text);
}

void MonitorLinkClient::disconnectLink() {
    log_.AddSystemLine(QStringLiteral("Disconnecting from ") + state_.DaemonHost + QLatin1Char(':') +
                           QString::number(state_.DaemonPort),
                       0);
    state_.Connected = false;
    SendRequest(MonitorKeyword::Stop);
    if (!state_.UseIPC) closeSocket();
    window_.SetConnectPicture(10);
    window_.SetStopStartEnabled(false, false);
    clearDirsifterList();
    window_.ClearRows();
    state_.NextLogRow = 1;
}

void MonitorLinkClient::SendRequest(MonitorKeyword keyword) {
    if (state_.UseIPC) daemonCommand(MonitorKeywordText(keyword));
    else SendToDaemon(BuildMonitorFrame(keyword));
}

void MonitorLinkClient::daemonCommand(const QString &commandId) {
    if (!daemonCommand_) throw std::runtime_error("Cannot create the object brvd.IPCdaemon");
    daemonCommand_(commandId, GetComputerNameText());
}

void MonitorLinkClient::closeSocket() {
    socket_->close();
    queue_.clear();
    queuedBytes_ = 0;
    readingPaused_ = false;
}

void MonitorLinkClient::setupUdpSocket() {
    if (socket_->state() != QAbstractSocket::UnconnectedState) socket_->close();
    // The system picks the local port.
    socket_->bind(QHostAddress::AnyIPv4, 0);
    // Room for what a daemon sends in a burst while a batch is shown.
    socket_->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBufferBytes);
    lookupHost();
}

void MonitorLinkClient::lookupHost() {
    ++lookupGeneration_;
    pendingSends_.clear();
    daemonAddress_ = QHostAddress();
    lookupPending_ = false;
    const QString host = state_.DaemonHost.trimmed();
    QHostAddress literal;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        daemonAddress_ = QHostAddress(QHostAddress::LocalHost);
        return;
    }
    if (literal.setAddress(host) && literal.protocol() == QAbstractSocket::IPv4Protocol) {
        daemonAddress_ = literal;
        return;
    }
    if (host.isEmpty()) return;
    // A name is looked up without blocking the window; requests made
    // meanwhile wait for the answer.
    lookupPending_ = true;
    const int generation = lookupGeneration_;
    QHostInfo::lookupHost(host, this, [this, generation](const QHostInfo &info) {
        if (generation != lookupGeneration_) return;
        lookupPending_ = false;
        for (const QHostAddress &a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                daemonAddress_ = a;
                break;
            }
        }
        const QList<QString> sends = std::exchange(pendingSends_, {});
        if (daemonAddress_.isNull()) return; // unknown host: the requests are lost, as any send failure
        for (const QString &s : sends) writeNow(s);
    });
}

void MonitorLinkClient::SendToDaemon(const QString &text) {
    if (lookupPending_) {
        if (pendingSends_.size() < kMaxPendingSends) pendingSends_ << text;
        return;
    }
    writeNow(text);
}

void MonitorLinkClient::writeNow(const QString &text) {
    if (daemonAddress_.isNull() || state_.DaemonPort < 1 || state_.DaemonPort > 65535) return;
    if (socket_->state() != QAbstractSocket::BoundState) return;
    socket_->writeDatagram(text.toLatin1(), daemonAddress_, quint16(state_.DaemonPort));
}

bool MonitorLinkClient::queueHasRoom() const {
    return int(queue_.size()) < kMaxQueuedDatagrams && queuedBytes_ < kMaxQueuedBytes;
}

void MonitorLinkClient::readPending() {
    readingPaused_ = false;
    int reads = 0;
    while (socket_->hasPendingDatagrams()) {
        if (!queueHasRoom()) {
            // Nothing more is read: the kernel keeps the rest until the
            // queue has room again (Qt signals no readyRead meanwhile, so
            // the batch that makes room reads on).
            readingPaused_ = true;
            break;
        }
        // Each read lets Qt signal again while datagrams remain, so the
        // rest is read on the next pass.
        if (reads++ >= kMaxReadsPerPass) break;
        const QNetworkDatagram d = socket_->receiveDatagram(65536);
        if (!d.isValid()) break;
        // Only the daemon we asked may answer: anyone else's datagram on
        // this port is dropped unread.
        bool ok = false;
        const quint32 sender = d.senderAddress().toIPv4Address(&ok);
        if (!ok || daemonAddress_.isNull() || sender != daemonAddress_.toIPv4Address() ||
            d.senderPort() != state_.DaemonPort)
            continue;
        queuedBytes_ += d.data().size();
        queue_.push_back(d.data());
    }
    scheduleProcessing();
}

void MonitorLinkClient::scheduleProcessing() {
    if (queue_.empty() || processScheduled_) return;
    processScheduled_ = true;
    QTimer::singleShot(0, this, &MonitorLinkClient::processQueue);
}

void MonitorLinkClient::processQueue() {
    processScheduled_ = false;
    // Frames in arrival order, in batches short enough that clicks and
    // redraws run in between, as the window's messages did between arrivals.
    QElapsedTimer batch;
    batch.start();
    while (!queue_.empty()) {
        const QByteArray data = std::move(queue_.front());
        queue_.pop_front();
        queuedBytes_ -= data.size();
        Guarded("whatever fails ends this datagram's handling; nothing reaches Qt", [&] { HandleDatagram(data); });
        if (batch.hasExpired(kBatchMilliseconds)) break;
    }
    if (readingPaused_ && queueHasRoom())
        Guarded("out of memory or the like ends the reading; what was queued is still handled", [&] { readPending(); });
    scheduleProcessing();
}

void MonitorLinkClient::linkUp() {
    window_.SetConnectPicture(9);
    state_.Connected = true;
}

void MonitorLinkClient::linkDown() {
    state_.Connected = false;
    window_.SetConnectPicture(10);
    window_.SetStopStartEnabled(false, false);
}

void MonitorLinkClient::addDirsifterEntry(const QString &name) {
    if (state_.DirsifterLogBuffers.SlotCount() > kMaxDirsifterSlots) return;
    state_.DirsifterLogBuffers.AppendSlot();
    dirsifterNames_ << name;
    const int n = window_.cmbSelectLog->count();
    window_.cmbSelectLog->addItem(QStringLiteral("[DS") + QString::number(n) + QStringLiteral("] ") + PrintableLogText(name));
}

void MonitorLinkClient::clearDirsifterList() {
    window_.cmbSelectLog->clear();
    dirsifterNames_.clear();
}

void MonitorLinkClient::HandleDatagram(const QByteArray &data) {
    const MonitorFrame frame = ReadMonitorFrame(data, dirsifterNames_);
    // Every datagram is a reply: the link is up (until END) before it is
    // acted on, a line's included.
    if (frame.Keyword == MonitorKeyword::Data || frame.Keyword == MonitorKeyword::DsList) {
        if (!daemonEnded_) Guarded("the link is up whatever the window shows of it", [&] { linkUp(); });
        // A frame that is not a whole line carries nothing to show.
        if (frame.Keyword == MonitorKeyword::Data && frame.WholeLine && !frame.DsIndex.isEmpty())
            receiveLine(frame.DsIndex, frame.Message, frame.Status, frame.ModTimeStamp, frame.DsName, Channel::Udp);
        return;
    }
    Guarded("what fails ends this datagram; the next one is handled as usual",
            [&] { receiveReply(frame.KeywordText, Channel::Udp); });
}

void MonitorLinkClient::receiveReply(const QString &keywordText, Channel channel) {
    // The daemon has ended: only an answer to a new connect brings the link
    // up, so the next click connects and closing sends no STOP.
    if (daemonEnded_) return;
    linkUp();
    const std::optional<MonitorKeyword> keyword = ParseMonitorKeyword(keywordText);
    if (!keyword) {
        linkDown();
        return;
    }
    switch (*keyword) {
    case MonitorKeyword::Deny:
        linkDown();
        log_.AddSystemLine(QStringLiteral("Access denied by ") + state_.DaemonHost, 2);
        break;
    case MonitorKeyword::Connect:
        // The answer goes back the way the reply came.
        if (channel == Channel::Bus) daemonCommand(MonitorKeywordText(MonitorKeyword::Start));
        else SendToDaemon(BuildMonitorFrame(MonitorKeyword::Start));
        break;
    case MonitorKeyword::Running:
        window_.SetStopStartEnabled(true, false);
        break;
    case MonitorKeyword::Idle:
        window_.SetStopStartEnabled(false, true);
        break;
    case MonitorKeyword::End:
        daemonEnded_ = true;
        linkDown();
        log_.AddSystemLine(QStringLiteral("Remote-daemon has ended!"), 1);
        break;
    default:
        // A monitor's own requests, and on the bus the words that only a
        // datagram carries: the link goes down.
        linkDown();
        break;
    }
}

void MonitorLinkClient::receiveLine(const QString &dsIndex, const QString &message, int status,
                                    const QString &modTimeStamp, const QString &dsName, Channel channel) {
    const bool entry = dsIndex == QLatin1String("-1");
    // After END the daemon's last lines ("Program Stopped.") are still
    // shown; a list belongs to a connect.
    if (entry && daemonEnded_) return;
    // Over UDP only a log line names the channel; over the bus every call.
    if (channel == Channel::Bus) window_.SetFrameCaption(QStringLiteral("Log Window (IPC)"));
    else if (!entry && !daemonEnded_) window_.SetFrameCaption(QStringLiteral("Log Window (UDP)"));
    if (entry) {
        addDirsifterEntry(dsName);
        return;
    }
    const QString index = dsIndex.isEmpty() ? QStringLiteral("0") : dsIndex;
    log_.AddLogLine(index, message, status, modTimeStamp, index, dsName);
}

void MonitorLinkClient::HandleSocketError() {
    closeSocket();
    state_.Connected = false;
}

void MonitorLinkClient::IpcCommand(const QString &commandId) {
    if (const auto failure = FailureOf([&] { receiveReply(commandId, Channel::Bus); }))
        Guarded("a failure to log has nowhere left to be reported",
                [&] { log_.AddSystemLine(QStringLiteral("IPCMONITOR.COMMAND: ") + *failure, 2); });
}

void MonitorLinkClient::IpcSetMessage(const QString & /*mType*/, const QString &message, int status,
                                      const QString &modTimeStamp, const QString &dsIndex, const QString &dsName) {
    if (const auto failure =
            FailureOf([&] { receiveLine(dsIndex, message, status, modTimeStamp, dsName, Channel::Bus); }))
        Guarded("a failure to log has nowhere left to be reported",
                [&] { log_.AddSystemLine(QStringLiteral("IPCMONITOR.SETMESSAGE: ") + *failure, 2); });
}

} // namespace brv
