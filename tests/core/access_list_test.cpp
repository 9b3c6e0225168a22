#include <QFile>
#include <gtest/gtest.h>

#include "core/access_list.h"
#include "core/core_fakes.h"
#include "core/registry_settings.h"
#include "test_support.h"

using namespace brv;
using brv::test::LoggingDaemon;
using brv::test::Sandbox;

namespace {

const QString kHost = QStringLiteral("BUILDHOST");

// A registry in the sandbox, a keyed scrambler and a daemon that logs.
class AccessListTest : public ::testing::Test {
protected:
    AccessListTest() : store(qEnvironmentVariable("BRIMVALE_REGISTRY")) {}

    // Stores the values as the Configuration Manager does; a null text
    // leaves that value out.
    void Store(const QString &list, const QString &defaultAccess, const Scrambler &with) {
        store.DeleteValue(kDaemonRegistryKey, kAccessListValue);
        store.DeleteValue(kDaemonRegistryKey, kDefaultAccessValue);
        if (!list.isNull()) WriteRegistrySetting(store, kDaemonRegistryKey, kAccessListValue, with.ScrambleText(list));
        if (!defaultAccess.isNull())
            WriteRegistrySetting(store, kDaemonRegistryKey, kDefaultAccessValue, with.ScrambleText(defaultAccess));
    }
    void Store(const QString &list, const QString &defaultAccess) { Store(list, defaultAccess, key); }
    void StoreRaw(const QString &name, const QString &value) {
        WriteRegistrySetting(store, kDaemonRegistryKey, name, value);
    }

    std::unique_ptr<AccessList> Make(const Scrambler &s) {
        auto a = std::make_unique<AccessList>(store, s, daemon.state, &daemon.log);
        a->SetComputerNameSource([this] { return hostName; });
        return a;
    }

    QStringList Lines() const {
        QStringList out;
        for (const auto &l : daemon.bar.lines) out << l.text;
        return out;
    }

    Sandbox sandbox;
    RegistryStore store;
    Scrambler key{QByteArrayLiteral("K3yOfTwentyChars0xyz")};
    LoggingDaemon daemon;
    QString hostName = QStringLiteral("buildhost");
};

struct RuleCase {
    const char *list;        // plain AccessList; nullptr: value missing
    const char *defaultText; // plain DefaultAccess; nullptr: value missing
    const char *address;
    bool granted;
};

TEST_F(AccessListTest, RuleTable) {
    const RuleCase cases[] = {
        // Missing values: nobody, the own computer included.
        {nullptr, nullptr, "127.0.0.1", false},
        {"", "BUILDHOSTGrant", "10.9.8.7", true},
        {"", "BUILDHOSTDeny", "10.9.8.7", false},
        // Under Deny the prefixes say who may connect.
        {"127.0.0.1", "BUILDHOSTDeny", "127.0.0.1", true},
        {"127.0.0.1", "BUILDHOSTDeny", "192.168.0.1", false},
        // An entry names whole parts of the address, up to a dot.
        {"10.1.;192.168.0.2", "BUILDHOSTDeny", "192.168.0.25", false},
        {"10.1.;192.168.0.2", "BUILDHOSTDeny", "192.168.0.2", true},
        {"10.1.;192.168.0.2", "BUILDHOSTDeny", "10.1.200.3", true},
        {"10.1.;192.168.0.2", "BUILDHOSTDeny", "10.10.0.1", false},
        {"10.1", "BUILDHOSTDeny", "10.1.2.3", true},
        {"10.1", "BUILDHOSTDeny", "10.10.2.3", false},
        {"192.168.", "BUILDHOSTDeny", "192.168.7.8", true},
        {"192.168.", "BUILDHOSTDeny", "192.169.7.8", false},
        {"127.0.0.2", "BUILDHOSTDeny", "127.0.0.25", false},
        {"127.0.0.2", "BUILDHOSTGrant", "127.0.0.25", true},
        {"127.0.0.2", "BUILDHOSTGrant", "127.0.0.2", false},
        // Under Grant they say who may not.
        {"10.1.", "BUILDHOSTGrant", "10.1.2.3", false},
        {"10.1.", "BUILDHOSTGrant", "10.2.0.1", true},
        // An empty entry names nobody: the default holds for the rest.
        {"10.1.;", "BUILDHOSTGrant", "172.16.0.1", true},
        {"10.1.;;192.168.", "BUILDHOSTDeny", "172.16.0.1", false},
        {"10.1.;;192.168.", "BUILDHOSTDeny", "192.168.1.1", true},
        {";", "BUILDHOSTDeny", "127.0.0.1", false},
        {";", "BUILDHOSTGrant", "127.0.0.1", true},
        // A prefix longer than the address does not match it.
        {"10.1.2.3.4", "BUILDHOSTDeny", "10.1.2.3", false},
        // The computer name must be upper case and this computer's.
        {"", "buildhostGrant", "10.9.8.7", false},
        {"", "OTHERHOSTGrant", "10.9.8.7", false},
        {"", "BUILDHOSTgrant", "10.9.8.7", false},
    };
    for (const auto &c : cases) {
        Store(c.list ? QString::fromLatin1(c.list) : QString(),
              c.defaultText ? QString::fromLatin1(c.defaultText) : QString());
        auto list = Make(key);
        list->LoadAccessList();
        EXPECT_EQ(list->AccessAllowed(QString::fromLatin1(c.address)), c.granted)
            << "list [" << (c.list ? c.list : "(none)") << "] default [" << (c.defaultText ? c.defaultText : "(none)")
            << "] address " << c.address;
    }
}

TEST_F(AccessListTest, KeepsEmptyEntriesInStoredOrder) {
    Store(QStringLiteral("10.1.;;192.168.0.2;"), kHost + QStringLiteral("Deny"));
    auto list = Make(key);
    list->LoadAccessList();
    EXPECT_EQ(list->AccessPrefixes(),
              (QStringList{QStringLiteral("10.1."), QString(), QStringLiteral("192.168.0.2"), QString()}));
    EXPECT_EQ(list->AccessPrefixCount(), 4);
    EXPECT_EQ(list->DefaultAccessMode(), QStringLiteral("DENY"));
}

TEST_F(AccessListTest, RefusesEveryoneUntilLoaded) {
    Store(QString(), kHost + QStringLiteral("Grant"));
    auto list = Make(key);
    EXPECT_FALSE(list->AccessAllowed(QStringLiteral("127.0.0.1")));
    list->LoadAccessList();
    EXPECT_TRUE(list->AccessAllowed(QStringLiteral("127.0.0.1")));
}

TEST_F(AccessListTest, EveryLoadReplacesTheListWhole) {
    Store(QStringLiteral("127.0.0.1"), kHost + QStringLiteral("Deny"));
    auto list = Make(key);
    list->LoadAccessList();
    ASSERT_TRUE(list->AccessAllowed(QStringLiteral("127.0.0.1")));
    Store(QStringLiteral("10."), kHost + QStringLiteral("Deny"));
    list->LoadAccessList();
    EXPECT_FALSE(list->AccessAllowed(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(list->AccessAllowed(QStringLiteral("10.0.0.1")));
    EXPECT_EQ(list->AccessPrefixCount(), 1);
}

TEST_F(AccessListTest, UnreadableNameUsesNotAvailable) {
    hostName = QStringLiteral("N/A");
    Store(QString(), QStringLiteral("N/AGrant"));
    auto list = Make(key);
    list->LoadAccessList();
    EXPECT_TRUE(list->AccessAllowed(QStringLiteral("10.0.0.1")));
}

TEST_F(AccessListTest, ValuesOfAnotherKeyReadAsDeny) {
    const Scrambler other{QByteArrayLiteral("AnotherKeyEntirely99")};
    Store(QString(), kHost + QStringLiteral("Grant"), other);
    auto list = Make(key);
    list->LoadAccessList();
    EXPECT_EQ(list->DefaultAccessMode(), QStringLiteral("DENY"));
    EXPECT_FALSE(list->AccessAllowed(QStringLiteral("10.0.0.1")));
}

// Without the key a value reads as plain hex: a registry edit could then
// pick the rule. The list must refuse everyone and say so once.
TEST_F(AccessListTest, MissingKeyRefusesEveryoneAndLogsOnce) {
    const Scrambler noKey; // no key file
    Store(QString(), kHost + QStringLiteral("Grant"), Scrambler(QByteArray()));
    auto list = Make(noKey);
    daemon.state.DaemonInitialized = false; // the first load runs before logging is on
    list->LoadAccessList();
    EXPECT_TRUE(list->RefusingAll());
    EXPECT_TRUE(Lines().isEmpty());
    daemon.state.DaemonInitialized = true;
    EXPECT_FALSE(list->AccessAllowed(QStringLiteral("10.0.0.1")));
    list->LoadAccessList();
    EXPECT_FALSE(list->AccessAllowed(QStringLiteral("127.0.0.1")));
    const QStringList notes = Lines().filter(QStringLiteral("ERROR-REMOTE_ACCESS: The remote access list cannot be read"));
    EXPECT_EQ(notes.size(), 1) << Lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(notes.value(0).endsWith(QStringLiteral("every remote request is denied")));
}

TEST_F(AccessListTest, MissingKeyWithoutValuesIsTheOrdinaryDeny) {
    const Scrambler noKey;
    auto list = Make(noKey);
    list->LoadAccessList();
    EXPECT_FALSE(list->RefusingAll());
    EXPECT_FALSE(list->AccessAllowed(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(Lines().isEmpty());
}

// A "Grant" default whose exceptions cannot be read must not let in the
// very senders the exceptions keep out.
TEST_F(AccessListTest, UnreadableListUnderGrantRefusesEveryone) {
    Store(QString(), kHost + QStringLiteral("Grant"));
    StoreRaw(kAccessListValue, QStringLiteral("ABC")); // odd length
    auto list = Make(key);
    list->LoadAccessList();
    EXPECT_FALSE(list->AccessAllowed(QStringLiteral("10.1.2.3")));
    EXPECT_FALSE(list->AccessAllowed(QStringLiteral("172.16.0.1")));
    list->LoadAccessList();
    EXPECT_EQ(Lines().filter(QStringLiteral("ERROR-REMOTE_ACCESS")).size(), 1);

    // Mended: the rule is back, and a new fault is told again.
    Store(QStringLiteral("10.1."), kHost + QStringLiteral("Grant"));
    list->LoadAccessList();
    EXPECT_TRUE(list->AccessAllowed(QStringLiteral("172.16.0.1")));
    EXPECT_FALSE(list->AccessAllowed(QStringLiteral("10.1.2.3")));
    StoreRaw(kAccessListValue, QStringLiteral("not hex!"));
    list->LoadAccessList();
    EXPECT_FALSE(list->AccessAllowed(QStringLiteral("172.16.0.1")));
    EXPECT_EQ(Lines().filter(QStringLiteral("ERROR-REMOTE_ACCESS")).size(), 2);
}

TEST(AccessAddressText, DottedIPv4AlsoFromMappedForm) {
    EXPECT_EQ(AccessAddressText(QHostAddress(QStringLiteral("192.168.0.25"))), QStringLiteral("192.168.0.25"));
    EXPECT_EQ(AccessAddressText(QHostAddress(QStringLiteral("::ffff:10.0.0.1"))), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(AccessAddressText(QHostAddress(QStringLiteral("fe80::1"))), QStringLiteral("fe80::1"));
}

} // namespace
