// The link frame codec on any bytes: reading ends normally, a keyword reads
// as the text it came from, and a whole log line built again from what was
// read reads back the same (a DATA text holding separators included).
#include "common/link_frames.h"
#include "fuzz_support.h"

using namespace brv;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::InitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes = fuzz::Bytes(data, size);
    const QString text = QString::fromLatin1(bytes);
    const MonitorFrame f = ReadMonitorFrame(bytes);
    fuzz::Check(f.KeywordText.size() <= text.size());
    if (f.Keyword) fuzz::Check(MonitorKeywordText(*f.Keyword) == f.KeywordText);
    const bool answer = IsMonitorAnswerFrame(bytes);
    if (answer) fuzz::Check(f.Keyword.has_value());
    // A line too long for a datagram is built cut, so only one that fits reads back the same.
    if (f.WholeLine && f.Keyword == MonitorKeyword::Data && f.Status >= 0 && text.size() <= kMaxMonitorDatagram) {
        const MonitorLogLine line{QStringLiteral("M"), f.DsIndex, f.DsName, f.Message, f.Status, f.ModTimeStamp};
        const MonitorFrame g = ReadMonitorFrame(BuildDataFrame(line));
        fuzz::Check(g.WholeLine && g.Keyword == MonitorKeyword::Data);
        fuzz::Check(g.DsIndex == f.DsIndex && g.DsName == f.DsName && g.Message == f.Message);
        fuzz::Check(g.Status == f.Status && g.ModTimeStamp == f.ModTimeStamp);
    }
    const ControlFrame c = ReadControlFrame(text);
    fuzz::Check(c.Part1.size() <= text.size() && c.Word.size() <= text.size() && c.Tag.size() <= text.size());
    fuzz::Check(!(c.IsAcknowledgement() && c.AsksAcknowledgement()));
    return 0;
}
