#include <gtest/gtest.h>

#include <QDir>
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

namespace {

const QString kDaemonKey = QStringLiteral("Software\\Corvath\\Brimvale\\Daemon");

// A key file written by hand, as an operator would.
void handWrite(const RegistryStore &store, const QByteArray &text) {
    QFile f(store.KeyFile(kDaemonKey));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

} // namespace

TEST(RegistryStore, HandWrittenEntriesReadAsTheOperatorMeantThem) {
    struct Case {
        const char *line;
        const char *name;
        std::optional<QString> value;
    } cases[] = {
        {"BufferSize = 9", "BufferSize", QStringLiteral("9")},
        {"  BufferSize\t=\t9", "buffersize", QStringLiteral("9")},
        {"BufferSize=9", "BufferSize", QStringLiteral("9")},
        {"LogPath=C:\\temp\\logs", "LogPath", QStringLiteral("C:\\temp\\logs")},
        {"Trail=ends in \\", "Trail", QStringLiteral("ends in \\")},
        {"Lone=\\", "Lone", QStringLiteral("\\")},
        {"Doubled=a\\\\b", "Doubled", QStringLiteral("a\\b")},
        {"Empty =", "Empty", QString()},
        {"# BufferSize=9", "BufferSize", std::nullopt},
        {"  ; BufferSize=9", "BufferSize", std::nullopt},
        {"= 9", "", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        test::Sandbox box;
        RegistryStore store(box.file(QStringLiteral("reg")));
        ASSERT_TRUE(QDir().mkpath(store.Root()));
        handWrite(store, QByteArray(c.line) + "\n");
        EXPECT_EQ(store.Read(kDaemonKey, QString::fromLatin1(c.name)), c.value);
    }
}

TEST(RegistryStore, WritingKeepsTheOperatorsCommentsOrderAndSpelling) {
    test::Sandbox box;
    RegistryStore store(box.file(QStringLiteral("reg")));
    ASSERT_TRUE(QDir().mkpath(store.Root()));
    handWrite(store, "# Brimvale daemon layout, edited by hand\n"
                     "\n"
                     "; the log list keeps this many lines\n"
                     "BufferSize = 9\n"
                     "ShowLP=True\n"
                     "LogPath=C:\\temp\n"
                     "bufferSIZE=12\n"
                     "# end\n");
    ASSERT_TRUE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("80")));
    ASSERT_TRUE(store.Write(kDaemonKey, QStringLiteral("ShowLPinfo"), QStringLiteral("False")));
    EXPECT_EQ(test::readFile(store.KeyFile(kDaemonKey)),
              QByteArray("# Brimvale daemon layout, edited by hand\n"
                         "\n"
                         "; the log list keeps this many lines\n"
                         "BufferSize = 80\n"
                         "ShowLP=True\n"
                         "LogPath=C:\\temp\n"
                         "# end\n"
                         "ShowLPinfo=False\n"));
    EXPECT_EQ(store.Read(kDaemonKey, QStringLiteral("BufferSize")), QStringLiteral("80"));
    EXPECT_EQ(store.Read(kDaemonKey, QStringLiteral("LogPath")), QStringLiteral("C:\\temp"));
    ASSERT_TRUE(store.DeleteValue(kDaemonKey, QStringLiteral("showlp")));
    const QStringList lines = test::readLines(store.KeyFile(kDaemonKey));
    EXPECT_FALSE(lines.contains(QStringLiteral("ShowLP=True")));
    EXPECT_TRUE(lines.contains(QStringLiteral("# end")));
    EXPECT_TRUE(lines.contains(QStringLiteral("; the log list keeps this many lines")));
}

TEST(RegistryStore, ValuesWithBackslashesAndLineEndsComeBackWhole) {
    test::Sandbox box;
    RegistryStore store(box.file(QStringLiteral("reg")));
    const QString values[] = {
        QStringLiteral("\\"),         QStringLiteral("a\\"),          QStringLiteral("C:\\temp\\new"),
        QStringLiteral("\\\\server"), QStringLiteral("a\\nb"),        QStringLiteral("x\\\ny"),
        QStringLiteral("two\nlines"), QStringLiteral("cr\r\nlf\\r"), QStringLiteral("\\\\\\"),
    };
    for (const QString &v : values) {
        SCOPED_TRACE(v.toStdString());
        ASSERT_TRUE(store.Write(kDaemonKey, QStringLiteral("Value"), v));
        EXPECT_EQ(store.Read(kDaemonKey, QStringLiteral("Value")), v);
        EXPECT_EQ(test::readLines(store.KeyFile(kDaemonKey)).size(), 2); // header and one entry
    }
    // A plain path stays as typed in the file.
    ASSERT_TRUE(store.Write(kDaemonKey, QStringLiteral("Value"), QStringLiteral("C:\\temp\\logs")));
    EXPECT_TRUE(test::readLines(store.KeyFile(kDaemonKey)).contains(QStringLiteral("Value=C:\\temp\\logs")));
}

TEST(RegistryStore, PermissionsOnlyOnWhatTheStoreCreates) {
    test::Sandbox box;
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const auto shared = ownerOnly | QFileDevice::ReadGroup | QFileDevice::ExeGroup;
    // A root the operator made and opened to a group stays as it is.
    const QString chosen = box.file(QStringLiteral("chosen"));
    ASSERT_TRUE(QDir().mkpath(chosen));
    ASSERT_TRUE(QFile::setPermissions(chosen, shared));
    RegistryStore mine(chosen);
    ASSERT_TRUE(mine.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("75")));
    EXPECT_EQ(QFileInfo(chosen).permissions() & (shared | QFileDevice::WriteGroup), shared);
    // So does a key file the operator opened up.
    const auto groupReadable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(mine.KeyFile(kDaemonKey), groupReadable));
    ASSERT_TRUE(mine.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("80")));
    EXPECT_TRUE(QFileInfo(mine.KeyFile(kDaemonKey)).permissions() & QFileDevice::ReadGroup);
    // Folders and files the store makes for itself are the owner's alone.
    const QString made = box.file(QStringLiteral("new/levels/registry"));
    RegistryStore fresh(made);
    ASSERT_TRUE(fresh.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("75")));
    for (const QString &dir : {box.file(QStringLiteral("new")), box.file(QStringLiteral("new/levels")), made}) {
        SCOPED_TRACE(dir.toStdString());
        EXPECT_EQ(QFileInfo(dir).permissions() & (shared | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                                                  QFileDevice::ExeOther | QFileDevice::WriteOther),
                  ownerOnly);
    }
    EXPECT_FALSE(QFileInfo(fresh.KeyFile(kDaemonKey)).permissions() &
                 (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther));
}
