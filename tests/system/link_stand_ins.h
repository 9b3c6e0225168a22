#pragma once
// A Configuration Manager and a remote monitor standing in for the real
// programs in front of the real daemon: they send what the programs send,
// answer what the programs answer, and keep everything they were told.
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QUdpSocket>
#include <deque>
#include <utility>

#include "system_support.h"

namespace brv::test {

// The Configuration Manager's side of the control link: scrambled frames,
// each request acknowledged (after ackDelayMs, as a busy manager would).
class StandInManager {
public:
    StandInManager(QByteArray key, quint16 daemonPort) : key_(std::move(key)), port_(daemonPort) {
        socket_.bind(QHostAddress::LocalHost, 0);
    }
    int ackDelayMs = 0;
    // Every request the daemon sent, unscrambled, tag dropped ("CONTROL]~[START").
    QStringList told;
    QStringList answers; // what STATUS brought back ("CONTROL]~[IDLE")

    void Send(const char *word) {
        const QByteArray frame = scrambleWith(key_, "CONTROL]~[" + QByteArray(word) + ">~<TE");
        socket_.writeDatagram(frame, QHostAddress::LocalHost, port_);
    }
    // Serves the link for ms: reads, acknowledges, records.
    void Serve(int ms) {
        QElapsedTimer t;
        t.start();
        do {
            socket_.waitForReadyRead(10);
            while (socket_.hasPendingDatagrams()) {
                const QNetworkDatagram d = socket_.receiveDatagram();
                const QByteArray plain = unscrambleWith(key_, d.data());
                if (!plain.endsWith(">~<TE")) continue;
                const QString body = QString::fromLatin1(plain.chopped(5));
                if (body.endsWith(QLatin1String("IDLE")) || body.endsWith(QLatin1String("ACTIVE"))) answers << body;
                else told << body;
                acks_.push_back({clock_.elapsed() + ackDelayMs, d.senderAddress(), quint16(d.senderPort())});
            }
            while (!acks_.empty() && acks_.front().due <= clock_.elapsed()) {
                socket_.writeDatagram(scrambleWith(key_, "-]~[->~<TR"), acks_.front().to, acks_.front().port);
                acks_.pop_front();
            }
        } while (t.elapsed() < ms);
    }
    // Serves the link until `line` is in `file`; false at the deadline.
    bool ServeUntil(const QString &file, const QString &line, int ms) {
        QElapsedTimer t;
        t.start();
        while (!waitForLines(file, {line}, 0)) {
            if (t.elapsed() >= ms) return false;
            Serve(50);
        }
        return true;
    }
    // Two requests ms apart, the second one inside what the first started.
    void SendApart(const char *first, const char *second, int ms) {
        Send(first);
        Serve(ms);
        Send(second);
    }
    // The run state the daemon answers STATUS with: "IDLE", "ACTIVE" or "".
    QString Status() {
        answers.clear();
        Send("STATUS");
        QElapsedTimer t;
        t.start();
        while (answers.isEmpty() && t.elapsed() < 5000) Serve(20);
        return answers.isEmpty() ? QString() : answers.last().section(QStringLiteral("]~["), 1);
    }

private:
    struct Ack {
        qint64 due;
        QHostAddress to;
        quint16 port;
    };
    QByteArray key_;
    quint16 port_;
    QUdpSocket socket_;
    std::deque<Ack> acks_;
    QElapsedTimer clock_ = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
};

// A remote monitor on its own port of the loopback address.
class StandInMonitor {
public:
    explicit StandInMonitor(quint16 daemonPort) : port_(daemonPort) { socket_.bind(QHostAddress::LocalHost, 0); }
    QStringList frames; // everything received, in order

    void Send(const QByteArray &frame) { socket_.writeDatagram(frame, QHostAddress::LocalHost, port_); }
    void Receive(int ms) {
        QElapsedTimer t;
        t.start();
        do {
            socket_.waitForReadyRead(10);
            while (socket_.hasPendingDatagrams()) frames << QString::fromLatin1(socket_.receiveDatagram().data());
        } while (t.elapsed() < ms);
    }
    // The run state the daemon answers a CONNECT with: "IDLE", "RUNNING" or "".
    QString Connect() {
        frames.clear();
        Send("CONNECT>~<UDP");
        QElapsedTimer t;
        t.start();
        while (!frames.contains(QStringLiteral("CONNECT>~<DUMMY")) && t.elapsed() < 5000) Receive(20);
        const qsizetype at = frames.indexOf(QStringLiteral("CONNECT>~<DUMMY"));
        return at > 0 ? frames.at(at - 1).section(QStringLiteral(">~<"), 0, 0) : QString();
    }
    int ListEntries() const { return int(frames.filter(QRegularExpression(QStringLiteral("^DATA>~<-1>~<"))).size()); }

private:
    quint16 port_;
    QUdpSocket socket_;
};

} // namespace brv::test
