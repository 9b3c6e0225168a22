#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "common/link_frames.h"

using namespace brv;

namespace {

// Every frame the two programs build, as it goes on the wire.
TEST(LinkFrames, MonitorFramesAreBuiltAsTheyGoOnTheWire) {
    const struct {
        QString built;
        const char *wire;
    } cases[] = {
        {BuildConnectRequest(), "CONNECT>~<UDP"},
        {BuildConnectRequest(MonitorChannel::Bus), "CONNECT>~<IPC"},
        {BuildMonitorFrame(MonitorKeyword::Connect), "CONNECT>~<DUMMY"},
        {BuildMonitorFrame(MonitorKeyword::Start), "START>~<DUMMY"},
        {BuildMonitorFrame(MonitorKeyword::Stop), "STOP>~<DUMMY"},
        {BuildMonitorFrame(MonitorKeyword::StartD), "STARTD>~<DUMMY"},
        {BuildMonitorFrame(MonitorKeyword::StopD), "STOPD>~<DUMMY"},
        {BuildMonitorFrame(MonitorKeyword::Running), "RUNNING>~<DUMMY"},
        {BuildMonitorFrame(MonitorKeyword::Idle), "IDLE>~<DUMMY"},
        {BuildMonitorFrame(MonitorKeyword::Deny), "DENY>~<DUMMY"},
        {BuildMonitorFrame(MonitorKeyword::End), "END>~<DUMMY"},
        {BuildMonitorFrame(MonitorKeyword::DsList), "DSLIST>~<DUMMY"},
        {BuildDataFrame(MonitorLogLine::System("Program Started", 0, "05-03-2002 09:05.07")),
         "DATA>~<0>~<0>~<Program Started>~<0>~<05-03-2002 09:05.07"},
        {BuildDataFrame(MonitorLogLine::Dirsifter(3, "Invoices", "oops", 2, "05-03-2002 09:05.07")),
         "DATA>~<3>~<Invoices>~<oops>~<2>~<05-03-2002 09:05.07"},
        {BuildDataFrame(MonitorLogLine::ListEntry("Orders", "06-03-2024 10:00.00")),
         "DATA>~<-1>~<Orders>~< > Orders>~<0>~<06-03-2024 10:00.00"},
    };
    for (const auto &c : cases) EXPECT_EQ(c.built, QLatin1String(c.wire));
}

TEST(LinkFrames, ControlFramesAreBuiltAsTheyGoOnTheWire) {
    EXPECT_EQ(BuildControlAcknowledgement(), QStringLiteral("-]~[->~<TR"));
    EXPECT_EQ(BuildControlBody(QLatin1String(kControlStart)), QStringLiteral("CONTROL]~[START"));
    EXPECT_EQ(BuildControlBody(QLatin1String(kControlStop)), QStringLiteral("CONTROL]~[STOP"));
    EXPECT_EQ(BuildControlBody(QLatin1String(kControlIdle)), QStringLiteral("CONTROL]~[IDLE"));
    EXPECT_EQ(BuildControlBody(QLatin1String(kControlActive)), QStringLiteral("CONTROL]~[ACTIVE"));
    EXPECT_EQ(BuildControlRequest(BuildControlBody(QLatin1String(kControlEnd))), QStringLiteral("CONTROL]~[END>~<TE"));
}

TEST(LinkFrames, KeywordsReadBackAndOnlyExactly) {
    for (MonitorKeyword k : {MonitorKeyword::Connect, MonitorKeyword::Start, MonitorKeyword::Stop,
                             MonitorKeyword::StartD, MonitorKeyword::StopD, MonitorKeyword::Running,
                             MonitorKeyword::Idle, MonitorKeyword::Deny, MonitorKeyword::End, MonitorKeyword::Data,
                             MonitorKeyword::DsList}) {
        const QString text = MonitorKeywordText(k);
        EXPECT_FALSE(text.isEmpty());
        EXPECT_EQ(ParseMonitorKeyword(text), k) << text.toStdString();
        const MonitorFrame f = ReadMonitorFrame(BuildMonitorFrame(k));
        EXPECT_EQ(f.Keyword, k);
        EXPECT_EQ(f.KeywordText, text);
        EXPECT_EQ(f.Second, QStringLiteral("DUMMY"));
        EXPECT_FALSE(f.WholeLine);
    }
    for (const char *other : {"connect", "CONNECT ", " END", "DATAX", ""})
        EXPECT_FALSE(ParseMonitorKeyword(QLatin1String(other)).has_value()) << other;
}

TEST(LinkFrames, ChannelsOfAConnectRequestReadBackAndOnlyExactly) {
    for (MonitorChannel c : {MonitorChannel::Udp, MonitorChannel::Bus})
        EXPECT_EQ(ParseMonitorChannel(ReadMonitorFrame(BuildConnectRequest(c)).Second), c);
    for (const char *other : {"udp", "IPC ", "DUMMY", "", "COM"})
        EXPECT_FALSE(ParseMonitorChannel(QLatin1String(other)).has_value()) << other;
}

// A line built and read back is the line it was, on either side of the link.
TEST(LinkFrames, LogLinesRoundTrip) {
    const MonitorLogLine lines[] = {
        MonitorLogLine::System("Program Started", 0, "05-03-2002 09:05.07"),
        MonitorLogLine::Dirsifter(1, "Invoices", "Found file [a.txt]", 1, "31-12-2024 23:59.59"),
        MonitorLogLine::Dirsifter(32767, "Z", "", 2, "01-01-2000 00:00.00"),
        MonitorLogLine::ListEntry("Orders", "06-03-2024 10:00.00"),
        MonitorLogLine::ListEntry("", ""),
    };
    for (const MonitorLogLine &line : lines) {
        const QString wire = BuildDataFrame(line);
        const MonitorFrame f = ReadMonitorFrame(wire.toLatin1());
        EXPECT_EQ(f.Keyword, MonitorKeyword::Data) << wire.toStdString();
        ASSERT_TRUE(f.WholeLine) << wire.toStdString();
        EXPECT_EQ(f.DsIndex, line.DsIndex);
        EXPECT_EQ(f.DsName, line.DsName);
        EXPECT_EQ(f.Message, line.Message);
        EXPECT_EQ(f.Status, line.Status);
        EXPECT_EQ(f.ModTimeStamp, line.ModTimeStamp);
    }
}

TEST(LinkFrames, ControlFramesRoundTrip) {
    const struct {
        QString plain;
        bool hasTag;
        const char *tag;
        const char *part1;
        bool hasWord;
        const char *word;
    } cases[] = {
        {BuildControlRequest(BuildControlBody("STATUS")), true, "TE", "CONTROL", true, "STATUS"},
        {BuildControlBody("START") + QStringLiteral(">~<TR"), true, "TR", "CONTROL", true, "START"},
        {BuildControlAcknowledgement(), true, "TR", "-", true, "-"},
        {BuildControlBody("RELOAD"), false, "", "CONTROL", true, "RELOAD"},
        {QStringLiteral("CONTROL>~<TE"), true, "TE", "CONTROL", false, ""},
        {QStringLiteral(""), false, "", "", false, ""},
        {QStringLiteral(">~<"), true, "", "", false, ""},
        {QStringLiteral("]~["), false, "", "", true, ""},
        // Only the first two fields and parts count.
        {QStringLiteral("CONTROL]~[STOP]~[x>~<TE>~<more"), true, "TE", "CONTROL", true, "STOP"},
        {QStringLiteral("control]~[STOP>~<te"), true, "te", "control", true, "STOP"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.plain.toStdString());
        const ControlFrame f = ReadControlFrame(c.plain);
        EXPECT_EQ(f.HasTag, c.hasTag);
        EXPECT_EQ(f.Tag, QLatin1String(c.tag));
        EXPECT_EQ(f.Part1, QLatin1String(c.part1));
        EXPECT_EQ(f.HasWord, c.hasWord);
        EXPECT_EQ(f.Word, QLatin1String(c.word));
    }
    EXPECT_TRUE(ReadControlFrame(BuildControlAcknowledgement()).IsAcknowledgement());
    EXPECT_FALSE(ReadControlFrame(BuildControlAcknowledgement()).IsCommand());
    EXPECT_TRUE(ReadControlFrame(BuildControlRequest(BuildControlBody("STATUS"))).AsksAcknowledgement());
    EXPECT_TRUE(ReadControlFrame(BuildControlRequest(BuildControlBody("STATUS"))).IsCommand());
    // Tags are compared exactly.
    EXPECT_FALSE(ReadControlFrame(QStringLiteral("CONTROL]~[STOP>~<te")).AsksAcknowledgement());
    EXPECT_FALSE(ReadControlFrame(QStringLiteral("CONTROL]~[STOP")).IsAcknowledgement());
}

// Nothing is escaped: a separator inside a field makes more fields. The
// message of a DATA frame is put back together (the number and name lead,
// the type and timestamp close it); any other frame of other than six
// fields carries no line.
TEST(LinkFrames, SeparatorsInsideFieldsReadAsTheyAlwaysHave) {
    const struct {
        const char *wire;
        bool whole;
        const char *dsIndex, *dsName, *message;
        int status;
        const char *stamp;
    } cases[] = {
        {"DATA>~<1>~<Job>~<a >~< b>~<2>~<t", true, "1", "Job", "a >~< b", 2, "t"},
        {"DATA>~<1>~<Job>~<>~<>~<>~<0>~<t", true, "1", "Job", ">~<>~<", 0, "t"},
        // A name holding the separator shifts into the text.
        {"DATA>~<2>~<In>~<voices>~<msg>~<1>~<t", true, "2", "In", "voices>~<msg", 1, "t"},
        // Six fields of another keyword are read the same way.
        {"RUNNING>~<a>~<b>~<c>~<7>~<e", true, "a", "b", "c", 7, "e"},
        // More than six fields of another keyword: no line.
        {"RUNNING>~<a>~<b>~<c>~<d>~<e>~<f", false, "0", "", "", -1, ""},
        // Missing fields: no line, the start values.
        {"DATA>~<1>~<Job>~<msg>~<2", false, "0", "", "", -1, ""},
        {"DATA", false, "0", "", "", -1, ""},
        {"", false, "0", "", "", -1, ""},
        // A type that is no 16-bit number reads as -1.
        {"DATA>~<1>~<Job>~<msg>~<x>~<t", true, "1", "Job", "msg", -1, "t"},
        {"DATA>~<1>~<Job>~<msg>~<99999>~<t", true, "1", "Job", "msg", -1, "t"},
        {"DATA>~<1>~<Job>~<msg>~< 1>~<t", true, "1", "Job", "msg", 1, "t"},
        {"DATA>~<>~<>~<>~<>~<", true, "", "", "", -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wire);
        const MonitorFrame f = ReadMonitorFrame(QByteArray(c.wire));
        EXPECT_EQ(f.WholeLine, c.whole);
        EXPECT_EQ(f.DsIndex, QLatin1String(c.dsIndex));
        EXPECT_EQ(f.DsName, QLatin1String(c.dsName));
        EXPECT_EQ(f.Message, QLatin1String(c.message));
        EXPECT_EQ(f.Status, c.status);
        EXPECT_EQ(f.ModTimeStamp, QLatin1String(c.stamp));
    }
    // The daemon reads a connect request's channel from the second field.
    EXPECT_EQ(ReadMonitorFrame(QByteArray("CONNECT>~<IPC>~<x")).Second, QStringLiteral("IPC"));
    EXPECT_EQ(ReadMonitorFrame(QByteArray("CONNECT")).Second, QString());
    EXPECT_EQ(ReadMonitorFrame(QByteArray("CONNECT")).Keyword, MonitorKeyword::Connect);
}

// A line too long for one datagram loses the end of its text, never the
// frame: the frame fits, reads back whole, and its text says it was cut.
TEST(LinkFrames, EveryDataFrameFitsOneDatagram) {
    const QString stamp = QStringLiteral("05-03-2002 09:05.07");
    const QString longName(5000, QLatin1Char('n'));
    // What a system line's frame holds besides its text, and the note of a
    // cut text of five digits' length.
    const qsizetype around = BuildDataFrame(MonitorLogLine::System("", 1, stamp)).size();
    const qsizetype room = kMaxMonitorDatagram - around - QStringLiteral(" [... cut from 65535 characters]").size();
    // A pair of surrogates that the cut would split in two.
    const QString splitPair =
        QString(room - 1, QLatin1Char('s')) + QStringLiteral(u"\U0001F600") + QString(100, QLatin1Char('s'));
    const struct {
        const char *name;
        MonitorLogLine line;
        bool cut;
    } cases[] = {
        {"a short line", MonitorLogLine::System("fits", 0, stamp), false},
        {"a line that just fits", MonitorLogLine::System(QString(kMaxMonitorDatagram - around, QLatin1Char('f')), 1, stamp), false},
        {"one character more", MonitorLogLine::System(QString(kMaxMonitorDatagram - around + 1, QLatin1Char('f')), 1, stamp), true},
        {"the longest SetMessage text", MonitorLogLine::Dirsifter(3, "Invoices", QString(65536, QLatin1Char('x')), 2, stamp), true},
        {"a text of separators", MonitorLogLine::System(QString(">~<").repeated(30000), 0, stamp), true},
        {"a surrogate pair at the cut", MonitorLogLine::System(splitPair, 0, stamp), true},
        {"a long name and a long text", MonitorLogLine::Dirsifter(1, longName, QString(70000, QLatin1Char('y')), 0, stamp), true},
        {"a list entry of a long name", MonitorLogLine::ListEntry(QString(40000, QLatin1Char('z')), stamp), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString frame = BuildDataFrame(c.line);
        EXPECT_LE(frame.toLatin1().size(), kMaxMonitorDatagram);
        EXPECT_LE(c.line.DsName.size(), kMaxLinkNameLength);
        const MonitorFrame f = ReadMonitorFrame(frame, QStringList{c.line.DsName});
        ASSERT_TRUE(f.WholeLine);
        EXPECT_EQ(f.DsIndex, c.line.DsIndex);
        EXPECT_EQ(f.DsName, c.line.DsName);
        EXPECT_EQ(f.Status, c.line.Status);
        EXPECT_EQ(f.ModTimeStamp, stamp);
        if (!c.cut) {
            EXPECT_EQ(f.Message, c.line.Message);
            continue;
        }
        const QString note = QStringLiteral(" [... cut from %1 characters]").arg(c.line.Message.size());
        ASSERT_TRUE(f.Message.endsWith(note)) << f.Message.right(60).toStdString();
        const QString kept = f.Message.chopped(note.size());
        EXPECT_TRUE(c.line.Message.startsWith(kept));
        EXPECT_FALSE(kept.back().isHighSurrogate());
        // As much as fits is kept.
        EXPECT_GE(frame.toLatin1().size(), kMaxMonitorDatagram - 1);
    }
    // A list entry names the Dirsifter as its lines do.
    const MonitorLogLine entry = MonitorLogLine::ListEntry(longName, stamp);
    EXPECT_EQ(entry.DsName, MonitorLogLine::Dirsifter(1, longName, "m", 0, stamp).DsName);
    EXPECT_EQ(entry.Message, QStringLiteral(" > ") + entry.DsName);
}

// A Dirsifter's name may hold the separator: its list entry holds the name
// twice, which tells where it ends, and its lines are read with the names
// of the list; a name the reader does not know leaves the first field as
// the name, as before.
TEST(LinkFrames, NamesHoldingTheSeparatorReadBackWhole) {
    const QString stamp = QStringLiteral("05-03-2002 09:05.07");
    const QStringList names{QStringLiteral("Orders"), QStringLiteral("Tw>~<o"), QStringLiteral(">~<")};
    const struct {
        const char *name;
        MonitorLogLine line;
        QStringList known;
        const char *readName, *readMessage; // null: as sent
    } cases[] = {
        {"a list entry", MonitorLogLine::ListEntry("Tw>~<o", stamp), {}, nullptr, nullptr},
        {"a list entry of separators", MonitorLogLine::ListEntry(">~<>~<", stamp), {}, nullptr, nullptr},
        {"a list entry ending in one", MonitorLogLine::ListEntry("a>~<", stamp), {}, nullptr, nullptr},
        {"a line", MonitorLogLine::Dirsifter(2, "Tw>~<o", "hello from one", 0, stamp), names, nullptr, nullptr},
        {"a line with a separator in its text too", MonitorLogLine::Dirsifter(2, "Tw>~<o", "a >~< b", 1, stamp), names,
         nullptr, nullptr},
        {"a line whose text is empty", MonitorLogLine::Dirsifter(3, ">~<", "", 2, stamp), names, nullptr, nullptr},
        {"a name the list does not hold", MonitorLogLine::Dirsifter(2, "Tw>~<o", "hello", 0, stamp), {}, "Tw", "o>~<hello"},
        {"a number beyond the list", MonitorLogLine::Dirsifter(4, "Tw>~<o", "hello", 0, stamp), names, "Tw", "o>~<hello"},
        {"a line of a plain name", MonitorLogLine::Dirsifter(1, "Orders", "x >~< y", 0, stamp), names, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const MonitorFrame f = ReadMonitorFrame(BuildDataFrame(c.line).toLatin1(), c.known);
        ASSERT_TRUE(f.WholeLine);
        EXPECT_EQ(f.DsIndex, c.line.DsIndex);
        EXPECT_EQ(f.DsName, c.readName ? QString::fromLatin1(c.readName) : c.line.DsName);
        EXPECT_EQ(f.Message, c.readMessage ? QString::fromLatin1(c.readMessage) : c.line.Message);
        EXPECT_EQ(f.Status, c.line.Status);
        EXPECT_EQ(f.ModTimeStamp, stamp);
    }
}

// Whatever arrives, reading it ends normally: empty, all separators, half
// separators, NUL bytes, every byte value, and a datagram of the largest
// size UDP carries.
TEST(LinkFrames, MalformedInputNeverCrashes) {
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b) everyByte.append(char(b));
    QByteArray manySeparators;
    for (int i = 0; i < 65507 / 3; ++i) manySeparators.append(">~<");
    const QByteArray inputs[] = {
        QByteArray(),
        QByteArray(">~<"),
        QByteArray("]~["),
        QByteArray(">~"),
        QByteArray("~<"),
        QByteArray("DATA>~"),
        QByteArray("DATA\0>~<1", 9),
        QByteArray("\0", 1),
        everyByte,
        manySeparators,
        QByteArray("DATA") + manySeparators,
        QByteArray(65507, 'A'),
        QByteArray("CONTROL") + QByteArray(65000, ']') + QByteArray(">~<TE"),
    };
    for (const QByteArray &in : inputs) {
        const MonitorFrame f = ReadMonitorFrame(in);
        const ControlFrame c = ReadControlFrame(QString::fromLatin1(in));
        IsMonitorAnswerFrame(in);
        EXPECT_LE(f.Message.size(), in.size());
        EXPECT_LE(c.Part1.size(), in.size());
    }
    const MonitorFrame many = ReadMonitorFrame(QByteArray("DATA") + manySeparators);
    EXPECT_TRUE(many.WholeLine);
    EXPECT_EQ(many.Keyword, MonitorKeyword::Data);
}

// The frames only a daemon sends are never taken for a request, whoever
// sends them.
TEST(LinkFrames, AnswerFramesOfTheMonitorLink) {
    struct Case {
        const char *frame;
        bool answer;
    };
    const Case cases[] = {
        {"CONNECT>~<DUMMY", true},  {"CONNECT>~<DUMMY>~<X", true}, {"RUNNING>~<DUMMY", true},
        {"IDLE", true},             {"DENY>~<DUMMY", true},        {"END>~<DUMMY", true},
        {"DATA>~<0>~<0>~<x>~<0>~<t", true}, {"DSLIST>~<DUMMY", true},
        {"CONNECT>~<UDP", false},   {"CONNECT>~<IPC", false},      {"CONNECT", false},
        {"CONNECT>~<dummy", false}, {"START>~<DUMMY", false},      {"STOP>~<DUMMY", false},
        {"STARTD>~<DUMMY", false},  {"STOPD>~<DUMMY", false},      {"", false},
        {"DATAX>~<1", false},       {"idle>~<DUMMY", false},
    };
    for (const Case &c : cases) EXPECT_EQ(IsMonitorAnswerFrame(QByteArray(c.frame)), c.answer) << c.frame;
    // Every answer the daemon builds is one.
    for (MonitorKeyword k : {MonitorKeyword::Connect, MonitorKeyword::Running, MonitorKeyword::Idle,
                             MonitorKeyword::Deny, MonitorKeyword::End})
        EXPECT_TRUE(IsMonitorAnswerFrame(BuildMonitorFrame(k).toLatin1()));
    EXPECT_TRUE(IsMonitorAnswerFrame(BuildDataFrame(MonitorLogLine::ListEntry("A", "t")).toLatin1()));
    EXPECT_FALSE(IsMonitorAnswerFrame(BuildConnectRequest().toLatin1()));
    EXPECT_FALSE(IsMonitorAnswerFrame(QByteArray("CONNECT\0>~<DUMMY", 16)));
}

} // namespace
