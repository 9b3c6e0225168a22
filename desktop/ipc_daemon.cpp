#include "desktop/ipc_daemon.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <stdexcept>

#include "common/guard.h"
#include "common/log_text.h"
#include "core/log_writer.h"
#include "desktop/ipc_monitor_client.h"

namespace brv {
namespace {

const QString kCrLf = QStringLiteral("\r\n");

} // namespace

QString CleanClientId(const QString &id) {
    constexpr qsizetype kMaxLength = 255;
    QString out = id.left(kMaxLength);
    for (QChar &c : out)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return out;
}

QString BoundIpcText(const QString &text, qsizetype max, bool *cut) {
    const bool longer = text.size() > max;
    if (cut) *cut = longer;
    return CutText(text, max);
}

QStringList SetMessageLines(const QString &text) {
    if (!text.contains(kCrLf)) return QStringList{text};
    QStringList pieces = text.split(kCrLf);
    // A last line without CRLF is logged too rather than lost; after a final
    // CRLF the rest is empty and is not.
    if (pieces.constLast().isEmpty()) pieces.removeLast();
    return pieces;
}

IpcDaemon::IpcDaemon(DaemonState &state, DaemonPorts &ports, LogWriter &log, IpcDaemonActions actions,
                     QDBusConnection connection, QObject *parent)
    : QObject(parent), state_(state), ports_(ports), log_(log), actions_(std::move(actions)),
      connection_(std::move(connection)) {}

IpcDaemon::~IpcDaemon() { Unregister(); }

bool IpcDaemon::Register(const QString &service) {
    Unregister();
    service_ = service.isEmpty() ? IpcServiceName(kIpcDaemonService) : service;
    QString why;
    if (!connection_.isConnected()) {
        why = connection_.lastError().message();
        if (why.isEmpty()) why = QStringLiteral("no session bus");
    } else if (!connection_.registerObject(QString::fromLatin1(kIpcDaemonPath), this,
                                           QDBusConnection::ExportScriptableSlots)) {
        why = QStringLiteral("the object ") + QString::fromLatin1(kIpcDaemonPath) + QStringLiteral(" is taken");
    } else if (!connection_.registerService(service_)) {
        connection_.unregisterObject(QString::fromLatin1(kIpcDaemonPath));
        why = connection_.lastError().message();
        if (why.isEmpty()) why = QStringLiteral("the name is taken");
    } else {
        registered_ = true;
        return true;
    }
    // The daemon does its work without the class; only local programs lose
    // their way in, and the UDP link still serves monitors.
    Guarded("the warning is all this step does: a failure to log has nowhere left to be reported", [&] {
        log_.WriteLog(QStringLiteral("S"),
                      QStringLiteral("WARNING-IPCDAEMON: The class ") + service_ +
                          QStringLiteral(" is not offered on the session bus [") + why + QStringLiteral("]"),
                      1);
    });
    return false;
}

void IpcDaemon::Unregister() {
    if (!registered_) return;
    registered_ = false;
    connection_.unregisterService(service_);
    connection_.unregisterObject(QString::fromLatin1(kIpcDaemonPath));
}

bool IpcDaemon::SetMessage(qint16 iType, const QString &iText, const QString &iTimestamp) {
    bool done = false;
    Guarded("a bus call that fails is answered false", [&] {
        const int mType = iType;
        bool textCut = false;
        bool stampCut = false;
        const QString text = BoundIpcText(iText, kMaxSetMessageText, &textCut);
        const QString stamp = BoundIpcText(iTimestamp, kMaxSetMessageTimestamp, &stampCut);
        if (textCut || stampCut)
            log_.WriteLog(QStringLiteral("S"),
                          QStringLiteral("WARNING-IPCDAEMON: SetMessage ") +
                              (textCut ? QStringLiteral("text of %1 characters cut to %2").arg(iText.size()).arg(text.size())
                                       : QStringLiteral("timestamp of %1 characters cut to %2")
                                             .arg(iTimestamp.size())
                                             .arg(stamp.size())),
                          1, QString(), -1);
        for (const QString &piece : SetMessageLines(text)) log_.WriteLog(QStringLiteral("M"), piece, mType, stamp, -1);
        if (state_.TrayIconShown) {
            ports_.Tray->CycleSystemTrayIcon(state_.TrayFrame);
            state_.TrayFrame = state_.TrayFrame >= 3 || state_.TrayFrame < 0 ? 0 : state_.TrayFrame + 1;
        }
        done = true;
    });
    return done;
}

void IpcDaemon::Command(const QString &CommandID, const QString &ClientID) {
    // The caller is answered before the work is done: a start may wait for
    // the Configuration Manager, and the answers go to the caller through
    // its own class, so it has nothing to wait for here.
    Guarded("an answer the bus cannot take leaves the caller to its time-out; the command still runs", [&] {
        if (calledFromDBus()) {
            setDelayedReply(true);
            connection().send(message().createReply());
        }
    });
    Guarded("the command reports its own failures; nothing reaches the bus", [&] { command(CommandID, ClientID); });
}

void IpcDaemon::logReceived(MonitorKeyword request, const QString &clientId) {
    log_.WriteLog(QStringLiteral("S"),
                  QStringLiteral("Receiving ") + MonitorKeywordText(request) +
                      QStringLiteral("-request from remote-monitor ") + CleanClientId(clientId),
                  1, QString(), -1);
}

void IpcDaemon::command(const QString &commandId, const QString &clientId) {
    // A daemon on its way out answers nobody: a local monitor must not be
    // told it is connected to it, nor have its forwarding switched on.
    if (state_.ShuttingDown) return;
    // Every call, whatever it asks, switches forwarding on and puts the
    // link on this channel.
    state_.MonitorLinkOn = true;
    state_.MonitorViaCom = true;
    const std::optional<QString> failure = FailureOf([&] {
        const std::optional<MonitorKeyword> keyword = ParseMonitorKeyword(commandId);
        if (keyword == MonitorKeyword::Connect) {
            logReceived(*keyword, clientId);
            ports_.Monitor->SendConnectAnswer(state_.Running);
            if (actions_.SendDirsifterList) actions_.SendDirsifterList();
        } else if (keyword == MonitorKeyword::Start) {
            logReceived(*keyword, clientId);
        } else if (keyword == MonitorKeyword::Stop) {
            state_.MonitorLinkOn = false;
            logReceived(*keyword, clientId);
        } else if (keyword == MonitorKeyword::StopD) {
            if (!state_.Reloading && actions_.StartStop) actions_.StartStop(QStringLiteral("Stop"));
        } else if (keyword == MonitorKeyword::StartD) {
            // A daemon that is shutting down is not started again.
            if (!state_.Reloading && !state_.ShuttingDown && actions_.StartStop)
                actions_.StartStop(QStringLiteral("Start"));
        }
    });
    if (!failure) return;
    // Off first, so the error line is not sent to the monitor that failed.
    state_.MonitorLinkOn = false;
    Guarded("a failure to log has nowhere left to be reported", [&] {
        log_.WriteLog(QStringLiteral("S"), QStringLiteral("IPCDAEMON.COMMAND: ") + *failure, 2, QString(), -1);
    });
}

} // namespace brv
