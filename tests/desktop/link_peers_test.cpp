#include <gtest/gtest.h>

#include "desktop/link_peers.h"
#include "fake_clock.h"

using namespace brv;

namespace {

TEST(LinkPeers, SourcesNoAnswerMayGoTo) {
    FixedClock clock{QDateTime(QDate(2024, 1, 1), QTime(12, 0))};
    LinkPeers peers(clock);
    // This machine as its interfaces list it.
    peers.SetSource([] {
        LinkPeers::Addresses a;
        a.Local = {QHostAddress(QStringLiteral("127.0.0.1")), QHostAddress(QStringLiteral("192.168.7.20")),
                   QHostAddress(QStringLiteral("fe80::1"))};
        a.Broadcast = {QHostAddress(QStringLiteral("192.168.7.255"))};
        return a;
    });
    constexpr quint16 own = 4455;
    struct Case {
        const char *address;
        quint16 port;
        bool loop;
    };
    const Case cases[] = {
        {"127.0.0.1", own, true},
        {"127.0.0.1", 40000, false},      // a monitor on this machine
        {"127.45.6.7", own, true},        // all of 127.0.0.0/8 is this machine
        {"::1", own, true},
        {"::ffff:127.0.0.1", own, true},
        {"192.168.7.20", own, true},      // an interface's address
        {"::ffff:192.168.7.20", own, true},
        {"fe80::1", own, true},
        {"0.0.0.0", own, true},
        {"192.168.7.21", own, false},     // another host with the same port: another daemon
        {"192.168.7.21", 40000, false},
        {"192.168.7.255", 40000, true},   // a subnet's broadcast address
        {"255.255.255.255", 40000, true},
        {"224.0.0.1", 40000, true},       // multicast
        {"ff02::1", 40000, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(peers.IsLoopSource(QHostAddress(QString::fromLatin1(c.address)), c.port, own), c.loop)
            << c.address << ":" << c.port;
}

// A flood costs one look-up a second; an address added since is found at
// the next one.
TEST(LinkPeers, LooksTheAddressesUpAgainOnceASecond) {
    FixedClock clock{QDateTime(QDate(2024, 1, 1), QTime(12, 0))};
    LinkPeers peers(clock);
    int lookups = 0;
    QList<QHostAddress> local;
    peers.SetSource([&] {
        ++lookups;
        LinkPeers::Addresses a;
        a.Local = local;
        return a;
    });
    const QHostAddress added(QStringLiteral("192.168.7.20"));
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(peers.IsThisHost(added));
    EXPECT_EQ(lookups, 1);
    local << added;
    clock.AdvanceMs(LinkPeers::kRefreshMs - 1);
    EXPECT_FALSE(peers.IsThisHost(added)) << "within the second";
    clock.AdvanceMs(1);
    EXPECT_TRUE(peers.IsThisHost(added)) << "the next look-up";
    EXPECT_EQ(lookups, 2);
    // A change of the wall clock alone is no time passing.
    clock.Set(clock.Now().addSecs(3600));
    peers.IsThisHost(added);
    EXPECT_EQ(lookups, 2);
}

} // namespace
