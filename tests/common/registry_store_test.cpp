#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "common/registry_store.h"
#include "test_support.h"

using namespace brv;

TEST(RegistryStore, RoundTripIgnoresNameCaseAndKeepsValuesWhole) {
    test::Sandbox box;
    RegistryStore store(box.file(QStringLiteral("reg")));
    const QString key = QStringLiteral("Software\\Corvath\\Brimvale\\Daemon");
    const QString long_(5000, QLatin1Char('A'));
    const QString tricky = QStringLiteral("a=b\\c\nsecond line\r");
    ASSERT_TRUE(store.Write(key, QStringLiteral("BufferSize"), QStringLiteral("75")));
    ASSERT_TRUE(store.Write(key, QStringLiteral("Long"), long_));
    ASSERT_TRUE(store.Write(key, QStringLiteral("Tricky"), tricky));
    EXPECT_EQ(store.Read(key, QStringLiteral("buffersize")), QStringLiteral("75"));
    EXPECT_EQ(store.Read(key.toUpper(), QStringLiteral("BUFFERSIZE")), QStringLiteral("75"));
    EXPECT_EQ(store.Read(key, QStringLiteral("Long")), long_);
    EXPECT_EQ(store.Read(key, QStringLiteral("Tricky")), tricky);
    EXPECT_FALSE(store.Read(key, QStringLiteral("Missing")).has_value());
    EXPECT_FALSE(store.Read(QStringLiteral("Software\\Other"), QStringLiteral("BufferSize")).has_value());
    // Overwrite keeps one entry.
    ASSERT_TRUE(store.Write(key, QStringLiteral("BUFFERSIZE"), QStringLiteral("80")));
    EXPECT_EQ(store.Read(key, QStringLiteral("BufferSize")), QStringLiteral("80"));
    // Only the owner may read or write the store.
    const auto perms = QFileInfo(store.KeyFile(key)).permissions();
    EXPECT_FALSE(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther));
}

TEST(RegistryStore, KeyPathsCannotLeaveTheRoot) {
    test::Sandbox box;
    RegistryStore store(box.file(QStringLiteral("reg")));
    ASSERT_TRUE(store.Write(QStringLiteral("..\\..\\etc"), QStringLiteral("x"), QStringLiteral("1")));
    EXPECT_TRUE(QFileInfo(store.KeyFile(QStringLiteral("..\\..\\etc"))).absolutePath() ==
                QFileInfo(box.file(QStringLiteral("reg"))).absoluteFilePath());
}

TEST(RegistryStore, KeyFileWithCrLfLinesReadsClean) {
    test::Sandbox box;
    RegistryStore store(box.file(QStringLiteral("reg")));
    const QString key = QStringLiteral("Software\\Corvath\\Brimvale\\Daemon");
    ASSERT_TRUE(store.Write(key, QStringLiteral("ShowLP"), QStringLiteral("x")));
    QFile f(store.KeyFile(key));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("# key\r\nShowLP=True\r\nBufferSize=75\r\n");
    f.close();
    EXPECT_EQ(store.Read(key, QStringLiteral("ShowLP")), QStringLiteral("True"));
    EXPECT_EQ(store.Read(key, QStringLiteral("BufferSize")), QStringLiteral("75"));
}
