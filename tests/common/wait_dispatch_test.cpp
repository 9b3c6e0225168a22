/*
 * Checks waits that hold up their caller while Qt events go on being handled, through both the
 * free functions and a CWaitNDispatch object. Most tests queue a timer or socket handler, enter
 * the wait inside timed(), and then compare the elapsed milliseconds and what the handler
 * recorded. Lower bounds sit at or slightly under the nominal time, and upper bounds leave room
 * for a slow machine.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTimer>
#include <QUdpSocket>

#include "common/wait_dispatch.h"

using namespace brv;

namespace {
// f runs on the calling thread, so the result includes the time spent in handlers dispatched
// during the wait.
qint64 timed(const std::function<void()> &f) {
    QElapsedTimer t;
    t.start();
    f();
    return t.elapsed();
}
} // namespace

TEST(Wait, TimerKeepsFiringDuringWaitSeconds) {
    int ticks = 0;
    QTimer every;
    every.setInterval(1000);
    QObject::connect(&every, &QTimer::timeout, [&] { ++ticks; });
    every.start();
    const qint64 ms = timed([] { WaitSeconds(3); });
    EXPECT_GE(ms, 2990);
    EXPECT_LT(ms, 3600);
    // Ticks fall due at about 1000, 2000 and 3000 ms; the third may coincide with the end of the
    // wait, so only two are required.
    EXPECT_GE(ticks, 2);
}

TEST(Wait, ZeroNegativeAndOutOfRangeReturnAtOnceWithoutOnTimer) {
    CWaitNDispatch w;
    int fired = 0;
    QObject::connect(&w, &CWaitNDispatch::OnTimer, [&] { ++fired; });
    const qint64 ms = timed([&] {
        w.Wait(0);
        w.Wait(-5000);
        WaitSeconds(0);
        WaitSeconds(-1);
        // The lowest 16-bit value, whose negation does not fit in 16 bits.
        WaitTenths(-32768);
        WaitSeconds(40000); // not a 16-bit count: no wait at all
    });
    EXPECT_LT(ms, 100);
    EXPECT_EQ(fired, 0);
    EXPECT_FALSE(w.IsWaiting());
}

TEST(Wait, TenthsLastTheirTimeAndTheObjectCanWaitAgain) {
    EXPECT_GE(timed([] { WaitTenths(2); }), 195);
    CWaitNDispatch w;
    int fired = 0;
    QObject::connect(&w, &CWaitNDispatch::OnTimer, [&] { ++fired; });
    for (int i = 0; i < 2; ++i) {
        const qint64 ms = timed([&] { w.Wait(100); });
        EXPECT_GE(ms, 95);
        EXPECT_LT(ms, 400);
    }
    EXPECT_EQ(fired, 2);
}

TEST(Wait, DatagramsArriveDuringAWait) {
    QUdpSocket receiver, sender;
    // Port 0 lets the system pick a free port, which the sender reads back through localPort().
    ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
    QByteArray got;
    QObject::connect(&receiver, &QUdpSocket::readyRead, [&] {
        // One readyRead may stand for several datagrams, so the queue is drained.
        while (receiver.hasPendingDatagrams()) {
            QByteArray d(int(receiver.pendingDatagramSize()), '\0');
            receiver.readDatagram(d.data(), d.size());
            got += d;
        }
    });
    QTimer::singleShot(20, [&] { sender.writeDatagram("PING", QHostAddress::LocalHost, receiver.localPort()); });
    WaitTenths(3);
    EXPECT_EQ(got, QByteArray("PING"));
}

TEST(Wait, NestedWaitHoldsTheOuterOneUntilItReturns) {
    // The outer wait is due after 100 ms but resumes only when the inner
    // 300 ms wait (run by a handler inside it) has returned, and then ends
    // at once.
    CWaitNDispatch outer;
    bool innerDone = false;
    QTimer::singleShot(10, [&] {
        WaitTenths(3);
        innerDone = true;
    });
    const qint64 ms = timed([&] { outer.Wait(100); });
    EXPECT_TRUE(innerDone);
    // The inner wait starts about 10 ms in and lasts 300, so the outer call returns near 310 ms.
    EXPECT_GE(ms, 300);
    EXPECT_LT(ms, 600);
}

TEST(Wait, CancelFromAHandlerEndsTheWaitAndRaisesOnTimer) {
    CWaitNDispatch w;
    int fired = 0;
    bool waitingInside = false;
    QObject::connect(&w, &CWaitNDispatch::OnTimer, [&] { ++fired; });
    QTimer::singleShot(50, [&] {
        // Sampled inside the handler, because the flag is false again once Wait returns.
        waitingInside = w.IsWaiting();
        w.Cancel();
    });
    const qint64 ms = timed([&] { w.Wait(5000); });
    EXPECT_LT(ms, 1000);
    EXPECT_TRUE(waitingInside);
    EXPECT_FALSE(w.IsWaiting());
    EXPECT_EQ(fired, 1);
    w.Cancel(); // without a wait: nothing
}

TEST(Wait, SecondWaitOnTheSameObjectIsRefusedAndTheFirstGoesOn) {
    CWaitNDispatch w;
    bool thrown = false;
    QTimer::singleShot(10, [&] {
        // Caught here because an exception must not travel through Qt's event loop.
        try {
            w.Wait(1000);
        } catch (const WaitError &e) {
            thrown = true;
            EXPECT_EQ(e.Number, -2147220503);
            EXPECT_EQ(e.Source, QStringLiteral("CWaitNDispatch"));
            EXPECT_EQ(e.Description, QStringLiteral("This function is not reentrant. If you want to wait for a "
                                                    "second period use a new object"));
        }
    });
    const qint64 ms = timed([&] { w.Wait(200); });
    EXPECT_TRUE(thrown);
    EXPECT_GE(ms, 195);
    EXPECT_LT(ms, 600);
}

TEST(Wait, ObjectDeletedByAHandlerEndsItsWaitSafely) {
    auto *w = new CWaitNDispatch;
    // The delete runs while Wait is still on the stack, so Wait must not touch its members
    // afterwards.
    QTimer::singleShot(20, [&] { delete w; });
    EXPECT_LT(timed([&] { w->Wait(5000); }), 1000);
}
