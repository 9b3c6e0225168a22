#pragma once
// The texts of the daemon's two UDP links, built and read in this one place:
// the monitor link (plain datagrams, also the keywords and log lines of its
// D-Bus channel) and the Configuration Manager link (the plain text before
// it is scrambled). Fields are joined with FieldSeparator and never escaped,
// so a field that holds a separator reads back as more fields; the readers
// below say what they make of that.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include "common/separators.h"

namespace brv {

// ---- Monitor link ----

// The first field of a monitor-link frame, and the command of the D-Bus
// channel. StartD and StopD start and stop the daemon's processing; Start and
// Stop switch the forwarding of log lines.
enum class MonitorKeyword { Connect, Start, Stop, StartD, StopD, Running, Idle, Deny, End, Data, DsList };

QString MonitorKeywordText(MonitorKeyword keyword);
// Exact and case-sensitive: "connect" is no keyword.
std::optional<MonitorKeyword> ParseMonitorKeyword(const QString &text);

// A keyword with "DUMMY" as its second field: every keyword frame except the
// connect request.
QString BuildMonitorFrame(MonitorKeyword keyword);
// The channel a connect request names for its answers: "UDP", or "IPC"
// for the monitor's bus object. Exact, like the keywords.
enum class MonitorChannel { Udp, Bus };
std::optional<MonitorChannel> ParseMonitorChannel(const QString &text);
// A monitor's connect request; the second field names the channel the
// answers should take.
QString BuildConnectRequest(MonitorChannel channel = MonitorChannel::Udp);

// The most a UDP datagram carries over IPv4; a monitor-link frame is one
// datagram, one byte per character.
inline constexpr qsizetype kMaxMonitorDatagram = 65507;
// A Dirsifter's name on the link is cut to this many characters, the same
// way in every frame and on both channels, so a line still finds its list
// entry and a list entry (which holds the name twice) still fits a datagram.
inline constexpr qsizetype kMaxLinkNameLength = 4096;

// One log line (or one entry of the Dirsifter list) as the link carries it:
// the fields of a DATA frame, or the arguments of the monitor's SetMessage.
struct MonitorLogLine {
    // "S" for a system line, "M" for a Dirsifter's (and a list entry); only
    // the D-Bus channel passes it.
    QString Kind;
    // "0" for a system line, k for the k-th Dirsifter, "-1" for a list entry.
    QString DsIndex;
    // The Dirsifter's name (at most kMaxLinkNameLength characters); "0" for
    // a system line.
    QString DsName;
    QString Message;
    // 0 information, 1 warning, 2 error.
    int Status = 0;
    // "dd-mm-yyyy hh:nn.ss".
    QString ModTimeStamp;

    static MonitorLogLine System(const QString &message, int status, const QString &timestamp);
    // number counts from 1.
    static MonitorLogLine Dirsifter(int number, const QString &name, const QString &message, int status,
                                    const QString &timestamp);
    static MonitorLogLine ListEntry(const QString &name, const QString &moment);

    bool operator==(const MonitorLogLine &) const = default;
};

// A DATA frame that fits one datagram (kMaxMonitorDatagram): a message too
// long for it is cut, and ends in a note that says so and how long it was.
// The D-Bus channel carries the line whole.
QString BuildDataFrame(const MonitorLogLine &line);

// A monitor-link frame as its receivers read it.
struct MonitorFrame {
    // The first field (the whole text when it holds no separator) and, when
    // it is a keyword, which one.
    QString KeywordText;
    std::optional<MonitorKeyword> Keyword;
    // The second field as split; empty when there is none.
    QString Second;
    // A frame of exactly six fields carries a log line. A DATA frame of more
    // holds a separator in its name or its text: the number leads and the
    // type and timestamp close a line, so the middle is the name and the
    // text. A list entry's middle is its name twice, which splits it; a
    // line's name is the one its number has in the Dirsifter list, when the
    // reader knows it and the middle begins with it, else the first field of
    // the middle. Otherwise the fields keep these start values.
    bool WholeLine = false;
    QString DsIndex = QStringLiteral("0");
    QString DsName;
    QString Message;
    // The fifth field as a 16-bit number; -1 when it is none.
    int Status = -1;
    QString ModTimeStamp;
};

// dirsifterNames: the names of the daemon's Dirsifter list as received,
// the first for number 1.
MonitorFrame ReadMonitorFrame(const QString &text, const QStringList &dirsifterNames = {});
// A datagram, one byte per character.
MonitorFrame ReadMonitorFrame(const QByteArray &datagram, const QStringList &dirsifterNames = {});

// The frames that only a daemon sends (its answers, list entries and log
// lines): never a request, whoever sends them.
bool IsMonitorAnswerFrame(const QByteArray &datagram);

// ---- Configuration Manager link ----

// Control words the daemon sends.
inline constexpr const char *kControlStart = "START";
inline constexpr const char *kControlStop = "STOP";
inline constexpr const char *kControlIdle = "IDLE";
inline constexpr const char *kControlActive = "ACTIVE";
inline constexpr const char *kControlEnd = "END";

// "CONTROL" and the word: the body of a message.
QString BuildControlBody(const QString &word);
// A body with the tag that asks for an acknowledgement.
QString BuildControlRequest(const QString &body);
// The acknowledgement, always the same text.
QString BuildControlAcknowledgement();

// A Configuration Manager frame's plain text, read without acting on it.
struct ControlFrame {
    // The second field, when there is one: "TE", "TR" or anything else.
    bool HasTag = false;
    QString Tag;
    // The body's first part ("CONTROL" for a command, "-" in an
    // acknowledgement) and, when the body has a second part, the word.
    QString Part1;
    bool HasWord = false;
    QString Word;

    bool IsCommand() const { return Part1 == QLatin1String("CONTROL"); }
    bool IsAcknowledgement() const { return HasTag && Tag == QLatin1String("TR"); }
    bool AsksAcknowledgement() const { return HasTag && Tag == QLatin1String("TE"); }
};

ControlFrame ReadControlFrame(const QString &plain);

// ---- Both ----

// A frame's fields, as split at every FieldSeparator (empty ones kept).
QStringList SplitFrameFields(const QString &text);
// A field's parts, as split at every ValueSeparator (empty ones kept).
QStringList SplitFrameValues(const QString &field);

} // namespace brv
