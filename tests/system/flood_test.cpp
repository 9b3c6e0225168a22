// The real daemon under a flood of datagrams from a refused loopback address:
// the allowed Configuration Manager and monitor are still answered, and the
// log gets one line for the refused sender instead of one per datagram.
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QUdpSocket>

#include "system_support.h"

using namespace brv::test;

namespace {

const QByteArray kKey = "Fl00dKeyOfTwentyCh4r";

QByteArray scramble(const QByteArray &plain) { return scrambleWith(kKey, plain); }
QByteArray unscramble(const QByteArray &hex) { return unscrambleWith(kKey, hex); }

// Reads one datagram within ms, or an empty one.
QByteArray receive(QUdpSocket &s, int ms) {
    if (!s.hasPendingDatagrams() && !s.waitForReadyRead(ms)) return {};
    return s.receiveDatagram().data();
}

TEST(Flood, AllowedPeersAreAnsweredAfterAFloodFromARefusedAddress) {
    Sandbox box;
    ASSERT_TRUE(allowOnlyLoopback(box, kKey));
    const quint16 managerPort = freePort(), monitorPort = freePort();
    ASSERT_TRUE(managerPort && monitorPort && managerPort != monitorPort);
    const QString ini = writeInboxDaemonConfig(
        box, "flood test",
        "AUTOLOGINTERNALCOMMANDS=1\nPOLLINGRATE=2\nAUTOSTART=0\nCOMMUNICATIONTIMEOUT=3000\nREMOTEACCESSPORT=" +
            QByteArray::number(managerPort) + "\nMONITORPORT=" + QByteArray::number(monitorPort) + "\n");

    QProcess daemon;
    ASSERT_TRUE(startDaemonUntilInitialized(daemon, box, ini));
    const QString log = box.file(QStringLiteral("logs/System.log"));

    QUdpSocket manager, monitor, stranger;
    ASSERT_TRUE(manager.bind(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(monitor.bind(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    const QHostAddress to = QHostAddress::LocalHost;

    // A few seconds of STATUS requests from the refused address, and a
    // monitor that connects in the middle of them. A datagram can find the
    // daemon's receive buffer full of the flood and be dropped by the kernel:
    // the monitor's user, seeing no answer, clicks "connect" again.
    const QByteArray status = scramble("CONTROL]~[STATUS>~<TE");
    const QByteArray connect = "CONNECT>~<UDP";
    QByteArrayList frames;
    // Takes what reached the monitor; true once the connect was answered.
    const auto connectAnswered = [&](int ms) {
        for (QByteArray f = receive(monitor, ms); !f.isEmpty(); f = receive(monitor, 0)) frames << f;
        return frames.contains("CONNECT>~<DUMMY");
    };
    QElapsedTimer t;
    t.start();
    qint64 sent = 0;
    qint64 lastConnect = -1;
    bool answeredInFlood = false;
    while (t.elapsed() < 2500) {
        for (int i = 0; i < 100; ++i)
            if (stranger.writeDatagram(status, to, managerPort) == status.size()) ++sent;
        for (int i = 0; i < 20; ++i) stranger.writeDatagram(connect, to, monitorPort);
        if (t.elapsed() > 1000 && !answeredInFlood) {
            answeredInFlood = connectAnswered(0);
            if (!answeredInFlood && (lastConnect < 0 || t.elapsed() - lastConnect >= 1000)) {
                monitor.writeDatagram(connect, to, monitorPort);
                lastConnect = t.elapsed();
            }
        }
    }
    ASSERT_GT(sent, 1000);
    // Once the flood ends the monitor is answered within a few seconds,
    // clicking again each second it waits.
    QElapsedTimer sinceFlood;
    sinceFlood.start();
    bool monitorAnswered = answeredInFlood;
    while (!monitorAnswered && sinceFlood.elapsed() < 5000) {
        monitorAnswered = connectAnswered(1000);
        if (!monitorAnswered) monitor.writeDatagram(connect, to, monitorPort);
    }
    EXPECT_TRUE(monitorAnswered) << "no answer " << sinceFlood.elapsed() << " ms after the flood; frames: "
                                 << frames.join(' ').toStdString();

    // After the flood the Configuration Manager is acknowledged and
    // answered. Its request is repeated a few times, as the kernel drops
    // datagrams while the daemon's buffer is still full of the flood.
    bool acknowledged = false, answered = false;
    QElapsedTimer after;
    after.start();
    for (int attempt = 0; attempt < 10 && !answered; ++attempt) {
        if (!acknowledged) manager.writeDatagram(status, to, managerPort);
        for (QByteArray f = receive(manager, 1000); !f.isEmpty() && !answered; f = receive(manager, 1000)) {
            const QByteArray plain = unscramble(f);
            if (plain == "-]~[->~<TR") acknowledged = true;
            if (plain == "CONTROL]~[IDLE>~<TE") answered = true;
        }
    }
    EXPECT_TRUE(acknowledged);
    EXPECT_TRUE(answered) << "no answer " << after.elapsed() << " ms after the flood";

    daemon.terminate();
    EXPECT_TRUE(daemon.waitForFinished(20000));
    const QStringList lines = readLines(log);
    EXPECT_EQ(lines.filter(QStringLiteral("Remote-Access request from [127.0.0.2] denied")).size(), 2)
        << "one per link";
    EXPECT_LE(lines.filter(QStringLiteral("127.0.0.2")).size(), 2);
}

} // namespace
