#include "desktop/monitor_link.h"

#include <QMetaObject>
#include <algorithm>
#include <QNetworkDatagram>
#include <QSignalBlocker>
#include <stdexcept>
#include <utility>

#include "common/date_time.h"
#include "common/guard.h"
#include "core/access_list.h"
#include "core/log_writer.h"
#include "desktop/refusal_notes.h"
#include "platform/udp_send.h"

namespace brv {
namespace {

constexpr const char *kDeaf = "a socket that cannot be made or bound leaves the link deaf; the daemon runs on";

struct LinkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace

MonitorLink::MonitorLink(DaemonState &state, LogWriter &log, AccessList &access, MonitorLinkActions actions,
                         QObject *parent)
    : QObject(parent), state_(state), log_(log), access_(access), actions_(std::move(actions)), peers_(log.clock()) {
    notes_ = new RefusalNotes(
        [this](const QString &line) { log_.WriteLog(QStringLiteral("S"), line, 1, QString(), -1); }, log.clock(),
        this);
    replaceSocket();
    listTimer_.setSingleShot(true);
    connect(&listTimer_, &QTimer::timeout, this, [this] {
        Guarded("a timer handler: a list that cannot be sent is lost; the monitor asks again", [&] { sendOwedList(); });
    });
}

MonitorLink::~MonitorLink() = default;

void MonitorLink::replaceSocket() {
    if (socket_) {
        socket_->disconnect(this);
        socket_->close();
        // Not deleted here: a slot of the old socket may be on the stack.
        socket_.release()->deleteLater();
    }
    socket_ = std::make_unique<QUdpSocket>();
    connect(socket_.get(), &QUdpSocket::readyRead, this, &MonitorLink::onReadyRead);
    connect(socket_.get(), &QUdpSocket::errorOccurred, this, &MonitorLink::onSocketError);
}

quint16 MonitorLink::LocalPort() const {
    return socket_ && socket_->state() == QAbstractSocket::BoundState ? socket_->localPort() : 0;
}

void MonitorLink::BindMonitorSocket() {
    // Each step goes on when the one before failed; the link then simply
    // hears nothing.
    Guarded(kDeaf, [&] { replaceSocket(); });
    Guarded(kDeaf, [&] {
        const int port = state_.Settings.MONITORPORT;
        bool bound = false;
        if (port >= 0 && port <= 65535)
            // Not shared: another program must not bind the same port and
            // take the monitors' datagrams.
            bound = socket_->bind(bindAddress_, static_cast<quint16>(port),
                                  QAbstractSocket::DontShareAddress);
        if (!bound)
            qWarning("brvd: the monitor port %d could not be bound: %s", port,
                     qPrintable(socket_->errorString()));
    });
    state_.MonitorLinkOn = false;
    connectPending_ = false;
}

void MonitorLink::onSocketError(QAbstractSocket::SocketError) {
    // The socket stays bound and goes on receiving; only forwarding stops.
    state_.MonitorLinkOn = false;
}

void MonitorLink::onReadyRead() {
    // Connected to readyRead only, and nothing here runs events or writes a
    // log line: a slot that stops reading while events run can leave Qt's
    // read notifier off for good. At most kMaxReadsPerPass datagrams are
    // read; the rest stays in the kernel's buffer, which raises readyRead
    // again on the next pass. Refused senders are answered here and never
    // queued, so a flood of them cannot crowd out a monitor that may talk.
    Guarded("out of memory or the like ends the reading; what was queued is still handled", [&] {
        for (int reads = 0; reads < kMaxReadsPerPass && socket_ && socket_->hasPendingDatagrams(); ++reads) {
            const qint64 size = socket_->pendingDatagramSize();
            QNetworkDatagram datagram = socket_->receiveDatagram(size > 0 ? size : 0);
            if (!datagram.isValid()) break;
            Datagram d;
            d.Data = datagram.data();
            d.Sender = datagram.senderAddress();
            d.Port = static_cast<quint16>(datagram.senderPort());
            d.Destination = datagram.destinationAddress();
            const qint64 n = d.Data.size();
            // An empty datagram does nothing at all.
            if (n == 0 || !isRequest(d)) continue;
            if (!admit(d)) continue;
            if (static_cast<qsizetype>(queue_.size()) >= kMaxQueuedDatagrams || queuedBytes_ + n > kMaxQueuedBytes) {
                const QString address = AccessAddressText(d.Sender);
                notes_->Note(QStringLiteral("dropped"), address,
                             QStringLiteral("WARNING-MONITOR_LINK: Monitor datagrams from [") + address +
                                 QStringLiteral("] dropped, too many were waiting"),
                             QStringLiteral("WARNING-MONITOR_LINK: Monitor datagrams from [") + address +
                                 QStringLiteral("] dropped %1 more times in the last minute, too many were waiting"));
                continue;
            }
            queuedBytes_ += n;
            queue_.push_back(std::move(d));
        }
    });
    scheduleNext();
}

bool MonitorLink::isRequest(const Datagram &d) {
    // Once the daemon is on its way out it answers nobody: the monitor it
    // knows has had its END, and a monitor that connects now must not be
    // told it is connected to a daemon about to go.
    if (state_.ShuttingDown) return false;
    // Answering these would answer an answer: this link's own frames sent
    // back to it, or another daemon's, set two daemons (or one with itself)
    // talking for ever. Not even a refusal is sent back.
    if (peers_.IsLoopSource(d.Sender, d.Port, socket_ ? socket_->localPort() : 0)) return false;
    return !IsMonitorAnswerFrame(d.Data);
}

bool MonitorLink::admit(const Datagram &d) {
    const QString address = AccessAddressText(d.Sender);
    if (access_.AccessAllowed(address)) return true;
    notes_->Note(QStringLiteral("denied"), address,
                 QStringLiteral("Remote-Access request from [") + address + QStringLiteral("] denied"),
                 QStringLiteral("Remote-Access request from [") + address +
                     QStringLiteral("] denied %1 more times in the last minute"));
    // A refused sender is answered directly. It neither takes over the
    // reply address nor switches off the forwarding to a monitor that is
    // allowed, unless it is that very monitor (its access was withdrawn).
    if (d.Sender.isEqual(replyAddress_) && d.Port == replyPort_) state_.MonitorLinkOn = false;
    if (socket_) {
        const QSignalBlocker quiet(socket_.get());
        writeFrom(BuildMonitorFrame(MonitorKeyword::Deny).toLatin1(), d.Destination, d.Sender, d.Port);
    }
    return false;
}

// Handlers may wait (a run-state change waits for the Configuration
// Manager), and readyRead is not signalled again while its slot runs. So
// each datagram is handled from a queued call of its own, outside that slot;
// the next one is already scheduled, so it can run inside such a wait.
void MonitorLink::scheduleNext() {
    if (queue_.empty() || scheduled_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(this, &MonitorLink::processNext, Qt::QueuedConnection);
}

void MonitorLink::processNext() {
    scheduled_ = false;
    if (queue_.empty()) return;
    Datagram d = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= d.Data.size();
    scheduleNext();
    Guarded("whatever fails ends this datagram's handling; nothing reaches Qt", [&] { receiveMonitorDatagram(d); });
}

void MonitorLink::receiveMonitorDatagram(const Datagram &d) {
    if (d.Data.isEmpty()) return;
    const QString text = QString::fromLatin1(d.Data);
    const QString address = AccessAddressText(d.Sender);
    // A shutdown begun since the datagram was read ends it here; a reload
    // may have withdrawn the access.
    if (state_.ShuttingDown || !admit(d)) return;

    replyAddress_ = d.Sender;
    replyPort_ = d.Port;
    replySource_ = d.Destination;
    withdrawnNoted_.clear();
    connectPending_ = false;

    const MonitorFrame frame = ReadMonitorFrame(text);
    if (!frame.Keyword) return;
    switch (*frame.Keyword) {
    case MonitorKeyword::Connect: {
        // The request names the channel of its own answers (its log line
        // included) and of all that follows, in both builds: a local monitor
        // that once used D-Bus must not leave a monitor that asks over UDP
        // unanswered.
        // Only a channel's name chooses one; anything else there is answered
        // as a CONNECT without a channel.
        const std::optional<MonitorChannel> channel = ParseMonitorChannel(frame.Second);
        if (channel) state_.MonitorViaCom = *channel == MonitorChannel::Bus;
        log_.WriteLog(QStringLiteral("S"), QStringLiteral("Receiving CONNECT-request from remote-monitor ") + address,
                      1);
        SendConnectAnswer(state_.Running);
        if (channel && state_.MonitorViaCom) SendDirsifterList();
        else if (channel) sendListTo(d.Sender);
        connectPending_ = !state_.MonitorViaCom;
        break;
    }
    case MonitorKeyword::Start:
        // On before the line is logged, so the monitor receives it.
        state_.MonitorLinkOn = true;
        log_.WriteLog(QStringLiteral("S"), QStringLiteral("Receiving START-request from remote-monitor ") + address, 1);
        break;
    case MonitorKeyword::Stop:
        state_.MonitorLinkOn = false;
        log_.WriteLog(QStringLiteral("S"), QStringLiteral("Receiving STOP-request from remote-monitor ") + address, 1);
        break;
    case MonitorKeyword::StopD:
        if (!state_.Reloading) runAction(frame.KeywordText, QStringLiteral("Stop"));
        break;
    case MonitorKeyword::StartD:
        // A daemon that is shutting down is not started again.
        if (!state_.Reloading && !state_.ShuttingDown) runAction(frame.KeywordText, QStringLiteral("Start"));
        break;
    default:
        break;
    }
}

void MonitorLink::runAction(const QString &keyword, const QString &action) {
    if (!actions_.StartStop) return;
    // A start or stop that failed is not passed over in silence.
    if (const auto failure = FailureOf([&] { actions_.StartStop(action); }))
        log_.WriteLog(QStringLiteral("S"),
                      QStringLiteral("ERROR-MONITOR_LINK: Error during ") + keyword + QStringLiteral(" [") + *failure +
                          QStringLiteral("]"),
                      2);
}

void MonitorLink::SendRunState(bool running) { sendFrame(running ? MonitorKeyword::Running : MonitorKeyword::Idle); }

void MonitorLink::SendConnectAnswer(bool running) {
    SendRunState(running);
    sendFrame(MonitorKeyword::Connect);
}

void MonitorLink::SendEnd() { sendFrame(MonitorKeyword::End); }

bool MonitorLink::sendFrame(const QString &frame, MonitorKeyword keyword) {
    bool sent = false;
    sendGuarded(QStringLiteral("COMCOMMANDMON: "), [&] {
        if (!state_.MonitorViaCom) {
            sent = sendUdp(frame);
            return;
        }
        createMonitorObject()->Command(MonitorKeywordText(keyword));
        sent = true;
    });
    return sent;
}

void MonitorLink::sendGuarded(const QString &prefix, const std::function<void()> &send) {
    if (const auto failure = FailureOf(send)) {
        state_.MonitorLinkOn = false;
        LogIpcError(prefix + *failure);
    }
}

qint64 MonitorLink::writeFrom(const QByteArray &bytes, const QHostAddress &from, const QHostAddress &to,
                              quint16 port) {
    // Bound to every address, the socket would otherwise leave from whichever
    // address the system picks for the peer (127.0.0.1 for a monitor that
    // dialled 127.0.1.1, the first address of a second interface).
    bool fromIPv4 = false;
    bool toIPv4 = false;
    const quint32 source = from.toIPv4Address(&fromIPv4);
    const quint32 peer = to.toIPv4Address(&toIPv4);
    if (fromIPv4 && toIPv4 && !from.isMulticast() && !from.isBroadcast()) {
        const qint64 sent = SendIPv4DatagramFrom(socket_->socketDescriptor(), bytes, source, peer, port);
        // An address no datagram may leave from (one a subnet's broadcast
        // came to) is no failure of the monitor's: the system then picks.
        if (sent >= 0) return sent;
    }
    return socket_->writeDatagram(bytes, to, port);
}

bool MonitorLink::sendUdp(const QString &frame) {
    if (!socket_ || replyAddress_.isNull()) throw LinkError("No monitor has sent a request yet");
    // A reload may have withdrawn the monitor's access since it spoke.
    const QString address = AccessAddressText(replyAddress_);
    if (!access_.AccessAllowed(address)) {
        state_.MonitorLinkOn = false;
        if (withdrawnNoted_ != address) {
            withdrawnNoted_ = address;
            log_.WriteLog(QStringLiteral("S"),
                          QStringLiteral("Remote-Access for [") + address +
                              QStringLiteral("] withdrawn, nothing more is sent to that monitor"),
                          1);
        }
        return false;
    }
    const QByteArray bytes = frame.toLatin1();
    const qint64 sent = writeFrom(bytes, replySource_, replyAddress_, replyPort_);
    if (sent != bytes.size()) {
        const QString why = socket_->errorString();
        throw LinkError(why.isEmpty() ? std::string("The datagram could not be sent") : why.toStdString());
    }
    return true;
}

std::unique_ptr<MonitorComObject> MonitorLink::createMonitorObject() {
    std::unique_ptr<MonitorComObject> object;
    if (actions_.CreateMonitorObject) object = actions_.CreateMonitorObject();
    if (!object) throw LinkError("Cannot create the monitor object");
    return object;
}

void MonitorLink::setMessage(MonitorComObject &object, const MonitorLogLine &line) {
    object.SetMessage(line.Kind, line.Message, line.Status, line.ModTimeStamp, line.DsIndex, line.DsName);
}

void MonitorLink::SendLogLine(const MonitorLogLine &line) {
    if (!state_.MonitorViaCom) {
        sendFrame(BuildDataFrame(line), MonitorKeyword::Data);
        return;
    }
    sendGuarded(QStringLiteral("IPCMESSAGE: "), [&] { setMessage(*createMonitorObject(), line); });
}

void MonitorLink::SendDirsifterList() {
    sendGuarded(QStringLiteral("SENDDSLIST: "), [&] {
        std::unique_ptr<MonitorComObject> object;
        if (state_.MonitorViaCom) object = createMonitorObject();
        const quint64 generation = state_.Generation;
        // The live count, re-indexed each time: a local call may dispatch
        // events, and a reload in between ends the list.
        for (int i = 0; i < state_.DirsifterCount; ++i) {
            if (state_.Generation != generation || !state_.ValidIndex(i)) break;
            const MonitorLogLine entry =
                MonitorLogLine::ListEntry(state_.Dirsifters.at(i).SectionName, FormatLogTimestamp(log_.clock().Now()));
            if (object) {
                setMessage(*object, entry);
            } else if (!sendUdp(BuildDataFrame(entry))) {
                return;
            }
        }
    });
}

void MonitorLink::sendListTo(const QHostAddress &sender) {
    const QString key = AccessAddressText(sender);
    const auto now = log_.clock().MonotonicNow();
    const auto last = listSent_.constFind(key);
    if (last == listSent_.constEnd() || now - *last >= kListEvery) {
        if (listSent_.size() >= 256) listSent_.removeIf([&](const auto &e) { return now - e.value() >= kListEvery; });
        listSent_.insert(key, now);
        if (listOwedTo_ == key) {
            listOwedTo_.clear();
            listTimer_.stop();
        }
        SendDirsifterList();
        return;
    }
    // A repeat within the second has had its answer (the run state and
    // CONNECT); a monitor that reconnected gets its list when the second is
    // over, one list for however many asked meanwhile.
    if (listOwedTo_ == key && listTimer_.isActive()) return;
    listOwedTo_ = key;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kListEvery - (now - *last));
    listTimer_.start(std::max<qint64>(1, left.count()));
}

void MonitorLink::sendOwedList() {
    const QString key = std::exchange(listOwedTo_, QString());
    // Owed to the monitor that asked last; one that another sender has
    // replaced since, or a link gone local, is owed nothing by datagram.
    if (key.isEmpty() || state_.ShuttingDown || state_.MonitorViaCom || replyAddress_.isNull() ||
        AccessAddressText(replyAddress_) != key)
        return;
    listSent_.insert(key, log_.clock().MonotonicNow());
    SendDirsifterList();
}

void MonitorLink::LogIpcError(const QString &text) {
    Guarded("a failure that cannot even be logged leaves nothing more to tell",
            [&] { log_.WriteLog(QStringLiteral("S"), text, 2, QString(), -1); });
}

} // namespace brv
