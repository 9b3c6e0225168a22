/*
 * Builds and splits the text frames of the monitor link and the Configuration Manager link. A log
 * line starts in one of the MonitorLogLine factories, BuildDataFrame joins it into one datagram's
 * text, and ReadMonitorFrame takes it apart again, with splitMiddle settling separators inside the
 * name or message. Control frames nest two separators: fields outside, values inside the first
 * field. Nothing is kept between calls, so a reader passes in the Dirsifter names it has received.
 */
#include "common/link_frames.h"

#include <array>
#include <utility>

#include "common/log_text.h"
#include "common/number_reader.h"

namespace brv {
namespace {

const QString kFields = QString::fromLatin1(FieldSeparator);
const QString kValues = QString::fromLatin1(ValueSeparator);
// What a list entry's text puts before the name.
const QString kListEntryLead = QStringLiteral(" > ");

// Read in both directions, so texts and keywords must stay one to one. A new enum value needs an
// entry here and a larger array size; without the entry its frames would start with an empty
// keyword and no reader would recognise it.
const std::array<std::pair<MonitorKeyword, const char *>, 11> kKeywords{{
    {MonitorKeyword::Connect, "CONNECT"},
    {MonitorKeyword::Start, "START"},
    {MonitorKeyword::Stop, "STOP"},
    {MonitorKeyword::StartD, "STARTD"},
    {MonitorKeyword::StopD, "STOPD"},
    {MonitorKeyword::Running, "RUNNING"},
    {MonitorKeyword::Idle, "IDLE"},
    {MonitorKeyword::Deny, "DENY"},
    {MonitorKeyword::End, "END"},
    {MonitorKeyword::Data, "DATA"},
    {MonitorKeyword::DsList, "DSLIST"},
}};

// A Status field as a 16-bit number; -1 when it is none.
int statusFromText(const QString &text) {
    if (!IsWholeNumberText(text)) return -1;
    return ReadNumber16Value(text).value_or(-1);
}

} // namespace

QString MonitorKeywordText(MonitorKeyword keyword) {
    for (const auto &[k, text] : kKeywords)
        if (k == keyword) return QString::fromLatin1(text);
    return QString();
}

std::optional<MonitorKeyword> ParseMonitorKeyword(const QString &text) {
    for (const auto &[k, name] : kKeywords)
        if (text == QLatin1String(name)) return k;
    return std::nullopt;
}

QString BuildMonitorFrame(MonitorKeyword keyword) {
    return MonitorKeywordText(keyword) + kFields + QStringLiteral("DUMMY");
}

std::optional<MonitorChannel> ParseMonitorChannel(const QString &text) {
    if (text == QLatin1String("UDP")) return MonitorChannel::Udp;
    if (text == QLatin1String("IPC")) return MonitorChannel::Bus;
    return std::nullopt;
}

QString BuildConnectRequest(MonitorChannel channel) {
    return MonitorKeywordText(MonitorKeyword::Connect) + kFields +
           (channel == MonitorChannel::Bus ? QStringLiteral("IPC") : QStringLiteral("UDP"));
}

MonitorLogLine MonitorLogLine::System(const QString &message, int status, const QString &timestamp) {
    return MonitorLogLine{QStringLiteral("S"), QStringLiteral("0"), QStringLiteral("0"), message, status, timestamp};
}

MonitorLogLine MonitorLogLine::Dirsifter(int number, const QString &name, const QString &message, int status,
                                         const QString &timestamp) {
    return MonitorLogLine{QStringLiteral("M"), QString::number(number), CutText(name, kMaxLinkNameLength), message,
                          status, timestamp};
}

MonitorLogLine MonitorLogLine::ListEntry(const QString &name, const QString &moment) {
    // Cut once and used twice: splitMiddle recognises a list entry by its two equal halves, so the
    // name field and the name in the message must be the same text.
    const QString shown = CutText(name, kMaxLinkNameLength);
    return MonitorLogLine{QStringLiteral("M"), QStringLiteral("-1"), shown, kListEntryLead + shown, 0, moment};
}

QString BuildDataFrame(const MonitorLogLine &line) {
    const auto frame = [&line](const QString &message) {
        return MonitorKeywordText(MonitorKeyword::Data) + kFields + line.DsIndex + kFields + line.DsName + kFields +
               message + kFields + QString::number(line.Status) + kFields + line.ModTimeStamp;
    };
    const QString whole = frame(line.Message);
    if (whole.size() <= kMaxMonitorDatagram) return whole;
    // A datagram too large for the socket would be lost whole, and with it
    // the monitor's view of every line after it.
    const QString note = QStringLiteral(" [... cut from %1 characters]").arg(line.Message.size());
    // The whole frame less its message is the fixed part. With a fixed part of 40 and a message of
    // 70000 the note takes 32, so room is 65507 - 40 - 32 = 65435 and the frame fills the datagram
    // exactly. CutText treats a negative room as 0 and may give one unit less to keep a surrogate
    // pair together.
    const qsizetype room = kMaxMonitorDatagram - (whole.size() - line.Message.size()) - note.size();
    return frame(CutText(line.Message, room) + note);
}

namespace {

// The name and text of a DATA frame whose middle (the fields between the
// number and the type, joined again) held a separator.
void splitMiddle(const QString &dsIndex, const QString &middle, const QStringList &names, MonitorFrame &frame) {
    if (dsIndex == QLatin1String("-1")) {
        // name + separator + " > " + name: the one split whose halves agree.
        const QString between = kFields + kListEntryLead;
        // What remains without the middle piece is the name twice, so it must be even and not
        // negative. For the name "ab" twice is 4 and half is 2; the piece must then sit at 2 with
        // equal text on both sides. This finds the name even when it holds separators itself.
        const qsizetype twice = middle.size() - between.size();
        const qsizetype half = twice / 2;
        if (twice >= 0 && twice % 2 == 0 && QStringView(middle).mid(half, between.size()) == between &&
            QStringView(middle).left(half) == QStringView(middle).mid(half + between.size())) {
            frame.DsName = middle.left(half);
            // Skips the separator only, so the message keeps its " > " lead, as ListEntry built
            // it.
            frame.Message = middle.mid(half + kFields.size());
            return;
        }
    } else {
        bool ok = false;
        const int number = dsIndex.toInt(&ok);
        // Numbers count from 1 and the list from 0. A number outside the list, or a middle that
        // does not begin with that name and a separator (the list may be out of date), falls
        // through to the plain split below.
        if (ok && number >= 1 && number <= names.size()) {
            const QString &name = names.at(number - 1);
            if (middle.startsWith(name + kFields)) {
                frame.DsName = name;
                frame.Message = middle.mid(name.size() + kFields.size());
                return;
            }
        }
    }
    // The caller joins at least three fields, so a separator is always found here. A name that
    // holds one is cut short, and its rest goes to the message.
    const qsizetype cut = middle.indexOf(kFields);
    frame.DsName = middle.left(cut);
    frame.Message = middle.mid(cut + kFields.size());
}

} // namespace

MonitorFrame ReadMonitorFrame(const QString &text, const QStringList &dirsifterNames) {
    MonitorFrame frame;
    const QStringList fields = SplitFrameFields(text);
    // Splitting gives at least one field, even for empty text, so the first can be read unchecked;
    // value(1) gives empty text when there is no second.
    frame.KeywordText = fields.at(0);
    frame.Keyword = ParseMonitorKeyword(frame.KeywordText);
    frame.Second = fields.value(1);
    const qsizetype n = fields.size();
    if (n > 6 && frame.Keyword == MonitorKeyword::Data) {
        frame.WholeLine = true;
        frame.DsIndex = fields.at(1);
        // Fields 2 to n - 3 are the middle. With n = 7 these are fields 2, 3 and 4, leaving 5 for
        // the status and 6 for the timestamp.
        splitMiddle(frame.DsIndex, fields.mid(2, n - 4).join(kFields), dirsifterNames, frame);
        frame.Status = statusFromText(fields.at(n - 2));
        frame.ModTimeStamp = fields.at(n - 1);
        return frame;
    }
    // The keyword is not checked here: six fields make a whole line under any first field, so a
    // caller that wants log lines only must look at Keyword too.
    if (fields.size() == 6) {
        frame.WholeLine = true;
        frame.DsIndex = fields.at(1);
        frame.DsName = fields.at(2);
        frame.Message = fields.at(3);
        frame.Status = statusFromText(fields.at(4));
        frame.ModTimeStamp = fields.at(5);
    }
    return frame;
}

MonitorFrame ReadMonitorFrame(const QByteArray &datagram, const QStringList &dirsifterNames) {
    return ReadMonitorFrame(QString::fromLatin1(datagram), dirsifterNames);
}

bool IsMonitorAnswerFrame(const QByteArray &datagram) {
    // Read in place: a refused flood passes here before anything else.
    const QByteArray separator(FieldSeparator);
    const qsizetype cut = datagram.indexOf(separator);
    const auto keyword = ParseMonitorKeyword(QString::fromLatin1(cut < 0 ? datagram : datagram.left(cut)));
    if (!keyword) return false;
    switch (*keyword) {
    case MonitorKeyword::Connect: {
        // A monitor asks with "CONNECT" and its channel; "CONNECT" with the
        // daemon's "DUMMY" is the answer that a connect request got.
        if (cut < 0) return false;
        const qsizetype from = cut + separator.size();
        const qsizetype end = datagram.indexOf(separator, from);
        // A length of -1 takes the rest of the datagram, so further fields after "DUMMY" do not
        // matter. A request naming "UDP" or "IPC" compares unequal and is no answer.
        return datagram.mid(from, end < 0 ? -1 : end - from) == "DUMMY";
    }
    case MonitorKeyword::Running:
    case MonitorKeyword::Idle:
    case MonitorKeyword::Deny:
    case MonitorKeyword::End:
    case MonitorKeyword::Data:
    case MonitorKeyword::DsList:
        return true;
    // Start, Stop, StartD and StopD end here, and so would a new keyword until it is listed above.
    default:
        return false;
    }
}

QString BuildControlBody(const QString &word) { return QStringLiteral("CONTROL") + kValues + word; }

QString BuildControlRequest(const QString &body) { return body + kFields + QStringLiteral("TE"); }

QString BuildControlAcknowledgement() {
    return QStringLiteral("-") + kValues + QStringLiteral("-") + kFields + QStringLiteral("TR");
}

// The tag is split off first, then the body. A "START" request gives Tag "TE", Part1 "CONTROL" and
// Word "START"; the acknowledgement gives "TR", "-" and "-". Fields after the second and values
// after the second are ignored.
ControlFrame ReadControlFrame(const QString &plain) {
    ControlFrame out;
    const QStringList fields = SplitFrameFields(plain);
    if (fields.size() >= 2) {
        out.HasTag = true;
        out.Tag = fields.at(1);
    }
    const QStringList parts = SplitFrameValues(fields.at(0));
    out.Part1 = parts.at(0);
    if (parts.size() >= 2) {
        out.HasWord = true;
        out.Word = parts.at(1);
    }
    return out;
}

QStringList SplitFrameFields(const QString &text) { return text.split(kFields); }

QStringList SplitFrameValues(const QString &field) { return field.split(kValues); }

} // namespace brv
