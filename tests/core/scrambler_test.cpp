#include <QFile>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/number_reader.h"
#include "core/log_writer.h"
#include "core/null_ports.h"
#include "core/scrambler.h"
#include "platform/system_journal.h"
#include "test_support.h"

using namespace brv;
using brv::test::Sandbox;

namespace {

QString latin1(const char *s) { return QString::fromLatin1(s); }

class CapturingBar : public NullMessageBar {
public:
    void ShowLogLine(int, int, const QString &text) override { lines << text; }
    QStringList lines;
};

// Writes the key file into the sandbox's registry root; returns that root.
QString writeKeyFile(const QByteArray &content, QFileDevice::Permissions perms) {
    const QString root = qEnvironmentVariable("BRIMVALE_REGISTRY");
    const QString path = root + QStringLiteral("/scrambler.key");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    f.close();
    QFile::setPermissions(path, perms);
    return root;
}

constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// A key of the installation's shape: 20 letters and digits.
const QByteArray kFileKey = "k3Y9xQ7mP2sV8nB4wR6t";

// A log writer whose lines go to a message bar, logging not yet switched on.
struct LogRig {
    LogRig() {
        ports.MessageBar = &bar;
        state.MessageBarShown = true;
    }
    DaemonState state;
    CapturingBar bar;
    DaemonPorts ports;
    FixedClock clock{QDateTime(QDate(2024, 3, 1), QTime(12, 0))};
    LogWriter log{state, ports, clock};
};

} // namespace

TEST(Scrambler, Vectors) {
    const Scrambler none{QByteArray()};
    EXPECT_EQ(none.ScrambleText(QString()), QString());
    EXPECT_EQ(none.UnscrambleText(QString()), QString());
    EXPECT_EQ(Scrambler::StringToHex("abc"), latin1("616263"));
    EXPECT_EQ(none.ScrambleText(latin1("abc")), latin1("616263"));
    EXPECT_EQ(none.UnscrambleText(latin1("616263")), latin1("abc"));

    const Scrambler keyed{QByteArray("k3Y9xQ")};
    EXPECT_EQ(keyed.UnscrambleText(latin1("61626")), QString()) << "odd length reads as empty";
    EXPECT_EQ(keyed.UnscrambleText(latin1("ENABLED=0")), QString());
    EXPECT_EQ(none.UnscrambleText(latin1("6a4F")), latin1("jO")) << "either case of hex digit";
    EXPECT_EQ(keyed.ScrambleText(latin1("any text")), keyed.ScrambleText(latin1("any text")).toUpper());

    // Pairs read up to their first non-hex digit.
    EXPECT_EQ(Scrambler::HexToString(latin1("G11G")), QByteArray("\x00\x01", 2));

    // Position i is shifted by key character (i mod L) + 1.
    EXPECT_EQ(Scrambler(QByteArray("AB")).ScrambleText(latin1("\x01\x01\x01")), latin1("434243"));
    // 200 + '9' (57) = 257 wraps to 1, and back.
    const Scrambler wrap{QByteArray("x9")};
    EXPECT_EQ(wrap.ScrambleText(latin1("\xC8")), latin1("01"));
    EXPECT_EQ(wrap.UnscrambleText(latin1("01")), latin1("\xC8"));

    // A plain file's lines pass untouched, whatever the key.
    EXPECT_EQ(keyed.ScrambleText(latin1("abc"), true), latin1("abc"));
    EXPECT_EQ(keyed.UnscrambleText(latin1("abc"), true), latin1("abc"));
}

TEST(Scrambler, RoundTripsEveryByteAcrossTheKeyLength) {
    QByteArray all;
    for (int round = 0; round < 3; ++round)
        for (int c = 0; c < 256; ++c) all.append(static_cast<char>(c));
    const Scrambler s{QByteArray("Abcdefghij0123456789")};
    const QByteArray hex = s.ScrambleBytes(all);
    EXPECT_EQ(hex.size(), all.size() * 2);
    EXPECT_EQ(s.UnscrambleBytes(hex), all);
    EXPECT_EQ(s.UnscrambleText(s.ScrambleText(QString::fromLatin1(all))), QString::fromLatin1(all));
}

TEST(Scrambler, TextsBeyond32767CharactersOverflow) {
    const Scrambler s{QByteArray("key")};
    const QString longest(32767, QLatin1Char('x'));
    const QString tooLong(32768, QLatin1Char('x'));
    QString back;
    EXPECT_NO_THROW(back = s.UnscrambleText(s.ScrambleText(longest)));
    EXPECT_EQ(back, longest);
    EXPECT_THROW(s.ScrambleText(tooLong), OverflowError);
    EXPECT_THROW(s.UnscrambleText(QString(65536, QLatin1Char('4'))), OverflowError);
    // A plain file's text passes unchanged, whatever its length.
    QString plain;
    EXPECT_NO_THROW(plain = s.ScrambleText(tooLong, true));
    EXPECT_EQ(plain, tooLong);
}

TEST(Scrambler, KeyFileMustBeOwnerOnly) {
    Sandbox box;
    const QString root = qEnvironmentVariable("BRIMVALE_REGISTRY");
    EXPECT_EQ(Scrambler::FromRegistryRoot(root).Status(), Scrambler::KeyStatus::Missing);

    writeKeyFile(" " + kFileKey + "\t\r\nsecond line\r\n", kOwnerOnly);
    const Scrambler loaded = Scrambler::FromRegistryRoot(root);
    ASSERT_TRUE(loaded.HasKey());
    EXPECT_EQ(loaded.ScrambleText(latin1("abc")), Scrambler(kFileKey).ScrambleText(latin1("abc")));

    writeKeyFile("k3Y9xQ\n", kOwnerOnly | QFileDevice::ReadOther);
    EXPECT_EQ(Scrambler::FromRegistryRoot(root).Status(), Scrambler::KeyStatus::Refused);
    writeKeyFile("k3Y9xQ\n", kOwnerOnly | QFileDevice::WriteGroup);
    EXPECT_EQ(Scrambler::FromRegistryRoot(root).Status(), Scrambler::KeyStatus::Refused);
    writeKeyFile("\nk3Y9xQ\n", kOwnerOnly);
    EXPECT_EQ(Scrambler::FromRegistryRoot(root).Status(), Scrambler::KeyStatus::Empty);
}

// A first line that cannot be the installation's key is refused with one
// clear line, never used to read scrambled text as noise.
TEST(Scrambler, AKeyFileThatCannotHoldTheKeyIsRefused) {
    struct Case {
        const char *what;
        QByteArray line;
        Scrambler::KeyStatus status;
    } cases[] = {
        {"the key", kFileKey, Scrambler::KeyStatus::Loaded},
        {"too short", "abc", Scrambler::KeyStatus::Malformed},
        {"one short", kFileKey.left(19), Scrambler::KeyStatus::Malformed},
        {"one long", kFileKey + "x", Scrambler::KeyStatus::Malformed},
        {"a blank inside", "k3Y9xQ7mP2 V8nB4wR6t", Scrambler::KeyStatus::Malformed},
        {"punctuation", "k3Y9xQ7mP2-V8nB4wR6t", Scrambler::KeyStatus::Malformed},
        {"beyond ASCII", "k3Y9xQ7mP2\xc3\xa9V8nB4wR6", Scrambler::KeyStatus::Malformed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        const QString root = writeKeyFile(c.line + "\n", kOwnerOnly);
        const Scrambler s = Scrambler::FromRegistryRoot(root);
        EXPECT_EQ(s.Status(), c.status);
        LogRig rig;
        rig.state.DaemonInitialized = true;
        // Said as soon as logging is on, before any scrambled text is met.
        s.ReportKeyProblem(&rig.log, true, false);
        s.ReportKeyProblem(&rig.log, true, true);
        if (c.status == Scrambler::KeyStatus::Loaded) {
            EXPECT_TRUE(s.HasKey());
            EXPECT_TRUE(rig.bar.lines.isEmpty());
            continue;
        }
        EXPECT_FALSE(s.HasKey());
        EXPECT_EQ(rig.bar.lines,
                  QStringList{QStringLiteral("[SYS] SCRAMBLER: scrambled text cannot be read: the key file ") + root +
                              QStringLiteral("/scrambler.key is not used because its first line is not a key of 20 "
                                             "letters and digits")});
    }
}

TEST(Scrambler, OnlyAnOrdinaryKeyFileOfTheStoresOwnUsersIsUsed) {
    // What another user may plant at the key's name in a store folder open
    // to them.
    struct Case {
        const char *what;
        std::function<void(const QString &keyFile, const QString &outside)> plant;
        Scrambler::KeyStatus status;
        bool rootOnly;
    } cases[] = {
        {"link to an owner-only key", [](const QString &k, const QString &o) { ASSERT_TRUE(QFile::link(o, k)); },
         Scrambler::KeyStatus::NotOrdinary, false},
        {"dangling link",
         [](const QString &k, const QString &o) {
             ASSERT_TRUE(QFile::remove(o));
             ASSERT_TRUE(QFile::link(o, k));
         },
         Scrambler::KeyStatus::NotOrdinary, false},
        {"FIFO", [](const QString &k, const QString &) { ASSERT_EQ(::mkfifo(QFile::encodeName(k).constData(), 0600), 0); },
         Scrambler::KeyStatus::NotOrdinary, false},
        {"another user's key",
         [](const QString &k, const QString &o) {
             ASSERT_TRUE(QFile::copy(o, k));
             ASSERT_EQ(::chown(QFile::encodeName(k).constData(), 65534, 65534), 0);
         },
         Scrambler::KeyStatus::Foreign, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.rootOnly && ::geteuid() != 0) continue; // only root may give a file away
        Sandbox box;
        const QString root = qEnvironmentVariable("BRIMVALE_REGISTRY");
        const QString outside = box.write(QStringLiteral("elsewhere/key"), "k3Y9xQ\n");
        QFile::setPermissions(outside, kOwnerOnly);
        const QString keyFile = root + QStringLiteral("/scrambler.key");
        c.plant(keyFile, outside);
        const Scrambler s = Scrambler::FromRegistryRoot(root);
        EXPECT_EQ(s.Status(), c.status);
        EXPECT_FALSE(s.HasKey());
        LogRig rig;
        rig.state.DaemonInitialized = true;
        s.ReportKeyProblem(&rig.log, true, true);
        ASSERT_EQ(rig.bar.lines.size(), 1);
        EXPECT_TRUE(rig.bar.lines[0].contains(keyFile)) << rig.bar.lines[0].toStdString();
        EXPECT_TRUE(rig.bar.lines[0].contains(QLatin1String("is not used"))) << rig.bar.lines[0].toStdString();
    }
    // A key of the user whose store it is serves root as well.
    if (::geteuid() != 0) return;
    Sandbox box;
    const QString root = writeKeyFile(kFileKey + "\n", kOwnerOnly);
    ASSERT_EQ(::chown(QFile::encodeName(root + QStringLiteral("/scrambler.key")).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chown(QFile::encodeName(root).constData(), 65534, 65534), 0);
    EXPECT_TRUE(Scrambler::FromRegistryRoot(root).HasKey());
}

TEST(Scrambler, KeyProblemIsLoggedOnceWhenLoggingIsOn) {
    Sandbox box;
    const QString root = writeKeyFile("secretkey42\n", kOwnerOnly | QFileDevice::ReadOther);
    LogRig rig;
    DaemonState &state = rig.state;
    CapturingBar &bar = rig.bar;
    LogWriter &log = rig.log;

    const Scrambler s = Scrambler::FromRegistryRoot(root);
    s.ReportKeyProblem(&log, false, true); // start-up: nothing can be written yet
    state.DaemonInitialized = true;
    s.ReportKeyProblem(&log, true, false);
    s.ReportKeyProblem(&log, true, true);
    ASSERT_EQ(bar.lines.size(), 1);
    EXPECT_TRUE(bar.lines[0].contains(QLatin1String("other users can read or write"))) << bar.lines[0].toStdString();
    EXPECT_FALSE(bar.lines[0].contains(QLatin1String("secretkey42")));

    // Without any key file the note waits until scrambled text was met, and
    // that survives a call made while logging was still off.
    QFile::remove(root + QStringLiteral("/scrambler.key"));
    const Scrambler missing = Scrambler::FromRegistryRoot(root);
    bar.lines.clear();
    missing.ReportKeyProblem(&log, true, false);
    EXPECT_TRUE(bar.lines.isEmpty());
    missing.ReportKeyProblem(&log, false, true);
    missing.ReportKeyProblem(&log, true, false);
    missing.ReportKeyProblem(&log, true, true);
    ASSERT_EQ(bar.lines.size(), 1);
    EXPECT_TRUE(bar.lines[0].contains(QLatin1String("scrambled text cannot be read")));
}

// Scrambled text met before there is a log (the configuration may name the
// log folder) is said at once on standard error, once; the log still gets
// its line when logging is on.
TEST(Scrambler, KeyProblemBeforeThereIsALogIsSaidOnStandardErrorAndInTheJournalOnce) {
    Sandbox box;
    LogRig rig;
    DaemonState &state = rig.state;
    CapturingBar &bar = rig.bar;
    LogWriter &log = rig.log;
    const QString root = box.file(QStringLiteral("keys"));
    const Scrambler missing = Scrambler::FromRegistryRoot(root);
    QStringList journal;
    SystemJournal::SetWriterForTesting([&journal](const QString &line) { journal << line; });
    struct JournalBack {
        ~JournalBack() { SystemJournal::SetWriterForTesting({}); }
    } journalBack;

    testing::internal::CaptureStderr();
    missing.ReportKeyProblem(&log, false, false); // no scrambled text yet: nothing to say
    missing.ReportKeyProblem(&log, false, true);
    missing.ReportKeyProblem(nullptr, false, true);
    state.DaemonInitialized = true;
    missing.ReportKeyProblem(&log, true, false);
    const std::string err = testing::internal::GetCapturedStderr();
    const QString line = QStringLiteral("SCRAMBLER: scrambled text cannot be read: there is no key file ") +
                         root + QStringLiteral("/scrambler.key");
    EXPECT_EQ(QString::fromStdString(err), line + QLatin1Char('\n'));
    // And in the system's own log, where an operator looks when a daemon
    // that has no log yet did nothing.
    EXPECT_EQ(journal, QStringList{line});
    EXPECT_EQ(bar.lines, QStringList{QStringLiteral("[SYS] ") + line});
}
