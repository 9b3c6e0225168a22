#include "desktop/manager_link.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <algorithm>
#include <exception>

#include "common/guard.h"
#include "common/wait_dispatch.h"
#include "core/log_writer.h"
#include "core/scrambler.h"
#include "desktop/refusal_notes.h"

namespace brv {

namespace {

// The access list compares dotted IPv4 text; the socket is bound to IPv4
// only, but a mapped address is reduced to its IPv4 form all the same.
QString DottedAddress(const QHostAddress &address) {
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : address.toString();
}

} // namespace

ControlDatagram ReadControlDatagram(const QByteArray &datagram, const Scrambler &scrambler) {
    ControlDatagram out;
    // Too long to unscramble: unreadable is the answer.
    if (!Scrambler::UnscrambleFits(datagram)) return out;
    const QString plain = QString::fromLatin1(scrambler.UnscrambleBytes(datagram, false));
    static_cast<ControlFrame &>(out) = ReadControlFrame(plain);
    out.Deciphered = true;
    return out;
}

ManagerLink::ManagerLink(DaemonState &state, LogWriter &log, const Scrambler &scrambler, ManagerLinkActions actions,
                         QObject *parent)
    : QObject(parent), state_(state), log_(log), scrambler_(scrambler), actions_(std::move(actions)),
      peers_(log.clock()) {
    notes_ = new RefusalNotes(
        [this](const QString &line) { log_.WriteLog(QStringLiteral("S"), line, 1, QString(), -1); }, log.clock(),
        this);
}

ManagerLink::~ManagerLink() {
    // A wait still running belongs to a caller further up the stack; let it
    // end as soon as control gets back to it.
    endAckWaits();
}

void ManagerLink::SetAccessCheck(std::function<bool(const QString &)> check) {
    actions_.IsRemoteAccessGranted = std::move(check);
}

quint16 ManagerLink::LocalPort() const { return IsBound() ? socket_->localPort() : 0; }

bool ManagerLink::IsBound() const { return socket_ && socket_->state() == QAbstractSocket::BoundState; }

void ManagerLink::LoadAccessList() {
    if (actions_.LoadAccessList) actions_.LoadAccessList();
}

void ManagerLink::BindRemoteAccessSocket() {
    Guarded("a socket that cannot be bound leaves the link deaf, as a refused bind does", [&] {
        if (socket_) socket_->close();
        state_.ManagerConnected = false;
        const int port = state_.Settings.REMOTEACCESSPORT;
        // A port the socket cannot take leaves the link unbound, like a
        // failed bind.
        if (port < 0 || port > 65535) return;
        if (!socket_) {
            socket_ = new QUdpSocket(this);
            connect(socket_, &QUdpSocket::readyRead, this, &ManagerLink::onReadyRead);
            connect(socket_, &QUdpSocket::errorOccurred, this, &ManagerLink::onSocketError);
        }
        socket_->bind(QHostAddress(QHostAddress::AnyIPv4), quint16(port));
    });
}

bool ManagerLink::granted(const QString &address) const {
    if (!actions_.IsRemoteAccessGranted) return false;
    bool yes = false;
    Guarded("a check that fails refuses", [&] { yes = actions_.IsRemoteAccessGranted(address); });
    return yes;
}

void ManagerLink::onReadyRead() {
    // Connected to readyRead only, and nothing here runs events or writes a
    // log line: a slot that stops reading while events run can leave Qt's
    // read notifier off for good. At most kMaxReadsPerPass datagrams are
    // read; the rest stays in the kernel's buffer, which raises readyRead
    // again on the next pass, so other events and the other link get their
    // turn during a flood. Each datagram kept is handled from a queued call
    // of its own, as handling may wait for a later datagram (the
    // acknowledgement).
    Guarded("out of memory or the like ends the reading; what was queued is still handled", [&] {
        for (int reads = 0; reads < kMaxReadsPerPass && socket_ && socket_->hasPendingDatagrams(); ++reads) {
            const QNetworkDatagram d = socket_->receiveDatagram(kMaxDatagramBytes + 1);
            if (!d.isValid()) break;
            Incoming in{d.data(), DottedAddress(d.senderAddress()), quint16(std::max(0, d.senderPort()))};
            // This link's own frames sent back to it (or to a broadcast) are
            // never a peer's: not judged, not logged, not answered.
            if (peers_.IsLoopSource(d.senderAddress(), in.Port, socket_->localPort())) continue;
            // A refused sender changes nothing, not even the link's state: it
            // is judged before anything of its datagram is read.
            if (!granted(in.Address)) {
                notes_->Note(QStringLiteral("denied"), in.Address,
                             QStringLiteral("Remote-Access request from [") + in.Address + QStringLiteral("] denied"),
                             QStringLiteral("Remote-Access request from [") + in.Address +
                                 QStringLiteral("] denied %1 more times in the last minute"));
                continue;
            }
            if (in.Data.size() > kMaxDatagramBytes) {
                state_.ManagerConnected = false;
                notes_->Note(QStringLiteral("oversized"), in.Address,
                             QStringLiteral("Configuration Manager datagram from [") + in.Address +
                                 QStringLiteral("] ignored: longer than %1 bytes").arg(kMaxDatagramBytes),
                             QStringLiteral("Configuration Manager datagrams from [") + in.Address +
                                 QStringLiteral("] ignored %2 more times in the last minute: longer than %1 bytes")
                                     .arg(kMaxDatagramBytes));
                continue;
            }
            if (pending_.size() >= size_t(kMaxPendingDatagrams)) {
                notes_->Note(QStringLiteral("dropped"), in.Address,
                             QStringLiteral("Configuration Manager datagrams from [") + in.Address +
                                 QStringLiteral("] dropped: too many waiting to be handled"),
                             QStringLiteral("Configuration Manager datagrams from [") + in.Address +
                                 QStringLiteral("] dropped %1 more times in the last minute: too many waiting to "
                                                "be handled"));
                continue;
            }
            pending_.push_back(std::move(in));
            QMetaObject::invokeMethod(this, &ManagerLink::handleNext, Qt::QueuedConnection);
        }
    });
}

void ManagerLink::onSocketError() {
    Guarded("a socket handler: nothing may escape into the event loop", [&] {
        state_.ManagerConnected = false;
        if (!socket_) return;
        // A refused or unreachable destination leaves the socket bound and
        // usable: only the link's state falls back. A socket that lost its
        // binding is closed for good, as nothing binds it again.
        if (socket_->state() == QAbstractSocket::BoundState) return;
        const QString reason = socket_->errorString();
        const bool wasBound = socket_->localPort() != 0;
        socket_->close();
        if (wasBound)
            log_.WriteLog(QStringLiteral("S"),
                          QStringLiteral("Configuration Manager link closed [") + reason + QStringLiteral("]"), 2,
                          QString(), -1);
    });
}

void ManagerLink::handleNext() {
    if (pending_.empty()) return;
    const Incoming in = std::move(pending_.front());
    pending_.pop_front();
    handleDatagram(in);
}

bool ManagerLink::sendFrame(const QString &plain, const QString &address, quint16 port) {
    if (!IsBound()) return false;
    const QHostAddress to(address);
    if (to.isNull() || port == 0) return false;
    const QByteArray frame = scrambler_.ScrambleBytes(plain.toLatin1(), false);
    return socket_->writeDatagram(frame, to, port) == frame.size();
}

void ManagerLink::handleDatagram(const Incoming &in) {
    // Bad hex, another key, missing fields: the frame is dropped and the
    // Configuration Manager must make itself known again.
    bool wellFormed = false;
    if (!Guarded("a frame whose handling fails is dropped", [&] { wellFormed = handleFrame(in); }) || !wellFormed)
        state_.ManagerConnected = false;
}

bool ManagerLink::handleFrame(const Incoming &in) {
    {
        if (!scrambler_.HasKey()) {
            // Without the installation's key no frame can be trusted or read.
            scrambler_.ReportKeyProblem(&log_, state_.DaemonInitialized, true);
            return false;
        }
        const ControlDatagram frame = ReadControlDatagram(in.Data, scrambler_);
        if (!frame.Deciphered) return false;
        const bool acknowledgement = frame.IsAcknowledgement();
        // IDLE and ACTIVE are a daemon's answers to STATUS, never a
        // Configuration Manager's request: another daemon's (or this one's
        // own, sent back) is neither acknowledged nor adopted as a manager.
        // Once the daemon is shutting down nothing is answered or carried
        // out; only the acknowledgement its stop is waiting for still counts.
        const bool answer = frame.IsCommand() && frame.HasWord &&
                            (frame.Word == QLatin1String(kControlIdle) || frame.Word == QLatin1String(kControlActive));
        if (answer || state_.ShuttingDown) {
            if (acknowledgement) acknowledgementArrived();
            return true;
        }

        state_.ManagerAddress = in.Address;
        managerPort_ = in.Port;

        if (!frame.HasTag) return false;
        if (acknowledgement) {
            acknowledgementArrived();
        } else if (frame.AsksAcknowledgement()) {
            state_.ManagerConnected = true;
            // Acknowledged before the command is carried out.
            if (!sendFrame(BuildControlAcknowledgement(), in.Address, in.Port)) return false;
        }
        // Any other tag asks for no acknowledgement and is none; the
        // command itself still counts.

        if (!frame.IsCommand()) return true;
        if (!frame.HasWord) return false;
        const QString &word = frame.Word;
        if (state_.Settings.AUTOLOGINTERNALCOMMANDS == 1)
            log_.WriteLog(QStringLiteral("S"),
                          QStringLiteral("Receiving ") + word +
                              QStringLiteral(" request from Configuration Manager [") + state_.ManagerAddress +
                              QStringLiteral("]"),
                          0, QString(), -1);
        carryOut(word);
    }
    return true;
}

void ManagerLink::carryOut(const QString &word) {
    const std::optional<QString> failure = FailureOf([&] {
        if (word == QLatin1String("STATUS")) {
            SendManagerMessage(BuildControlBody(QLatin1String(state_.Running ? kControlActive : kControlIdle)));
        } else if (word == QLatin1String("START")) {
            if (!state_.Reloading && actions_.StartStop) actions_.StartStop(QStringLiteral("Start"));
        } else if (word == QLatin1String("STOP")) {
            if (!state_.Reloading && actions_.StartStop) actions_.StartStop(QStringLiteral("Stop"));
        } else if (word == QLatin1String("END")) {
            // A shutdown already under way has told the manager; a second
            // one would only repeat it.
            if (state_.ShuttingDown) return;
            // During a reload processing is not stopped under the load's
            // feet; the NT build stops it whenever it runs.
            if (!state_.Reloading || state_.Build.NtBuild) {
                if (actions_.EndDaemon) actions_.EndDaemon();
            } else if (actions_.ShutdownDaemon) {
                actions_.ShutdownDaemon();
            }
        } else if (word == QLatin1String("RELOAD")) {
            if (!state_.Reloading && actions_.Reload) actions_.Reload();
        } else if (word == QLatin1String("DISCONNECT")) {
            state_.ManagerConnected = false;
        }
    });
    if (!failure) return;
    state_.ManagerConnected = false;
    log_.WriteLog(QStringLiteral("S"),
                  QStringLiteral("Configuration Manager request ") + word + QStringLiteral(" failed [") + *failure +
                      QStringLiteral("]"),
                  2, QString(), -1);
}

void ManagerLink::acknowledgementArrived() {
    ackReceived_ = true;
    endAckWaits();
}

void ManagerLink::endAckWaits() {
    for (CWaitNDispatch *w : ackWaits_) w->Cancel();
}

void ManagerLink::SendManagerMessage(const QString &text) {
    if (!state_.ManagerConnected) return;
    if (sendDepth_ >= kMaxNestedSends) {
        log_.WriteLog(QStringLiteral("S"),
                      QStringLiteral("Configuration Manager message ") + text +
                          QStringLiteral(" not sent: too many messages waiting for acknowledgement"),
                      1, QString(), -1);
        return;
    }
    struct Depth {
        int &d;
        explicit Depth(int &v) : d(v) { ++d; }
        ~Depth() { --d; }
    } depth(sendDepth_);

    const bool sent = Guarded("a send that fails forgets the manager until it speaks again", [&] {
        // A short pause that keeps the program running; the manager gets
        // its acknowledgement of the request first.
        WaitTenths(1);
        // A DISCONNECT handled during the pause: the manager is gone.
        if (!state_.ManagerConnected) return;
        const QByteArray frame = scrambler_.ScrambleBytes(BuildControlRequest(text).toLatin1(), false);
        if (state_.ManagerAddress.isEmpty()) return;

        ackReceived_ = false;
        const QHostAddress to(state_.ManagerAddress);
        if (!IsBound() || to.isNull() || managerPort_ == 0 ||
            socket_->writeDatagram(frame, to, managerPort_) != frame.size()) {
            // Later sends and the shutdown's END skip the manager until it
            // makes itself known again.
            state_.ManagerAddress.clear();
            return;
        }

        // The wait dispatches events, so the acknowledgement (and anything
        // else) is handled meanwhile; it ends early when one arrives.
        const int timeout = state_.Settings.COMMUNICATIONTIMEOUT;
        if (timeout > 0 && !ackReceived_) {
            CWaitNDispatch wait;
            ackWaits_.push_back(&wait);
            Guarded("a wait that fails ends early; the acknowledgement is checked below either way",
                    [&] { wait.Wait(timeout); });
            ackWaits_.erase(std::remove(ackWaits_.begin(), ackWaits_.end(), &wait), ackWaits_.end());
        }
        if (!ackReceived_) state_.ManagerConnected = false;
        // Sends waiting further out end now with this outcome.
        endAckWaits();
    });
    if (!sent) state_.ManagerAddress.clear();
}

void ManagerLink::SendManagerRunState(bool running) {
    SendManagerMessage(BuildControlBody(QLatin1String(running ? kControlStart : kControlStop)));
}

void ManagerLink::SendManagerEnd() {
    Guarded("said once on the way out: a manager that cannot be told is not waited for", [&] {
        // Sent once on the way out: no pause and no wait for an answer.
        if (state_.ManagerAddress.isEmpty()) return;
        sendFrame(BuildControlRequest(BuildControlBody(QLatin1String(kControlEnd))), state_.ManagerAddress,
                  managerPort_);
    });
}

} // namespace brv
