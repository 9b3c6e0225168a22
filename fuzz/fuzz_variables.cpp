// SubstituteVariables on any text, against a Dirsifter whose queue and
// current file the first byte chooses (also queues that disagree with their
// counts), with a fixed clock and no log file.
#include "common/date_time.h"
#include "tests/fake_clock.h"
#include "core/log_writer.h"
#include "engine/engine_context.h"
#include "engine/file_in_use.h"
#include "engine/variables.h"
#include "fuzz_support.h"

using namespace brv;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::InitQt();
    return 0;
}

// Byte 0: bit 0 UTF-8 or Latin-1; bits 1-2 the Dirsifter asked for (-1 the
// current one, 0, 1, or one past the table); bits 3-4 the queue (empty, one
// file, a count beyond the list, a current file past the end).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const QString text = fuzz::Text(fuzz::Bytes(data + 1, size - 1), data[0] & 1);
    static const int kIndex[] = {-1, 0, 1, 7};
    const int dsIndex = kIndex[(data[0] >> 1) & 3];
    const int queue = (data[0] >> 3) & 3;

    DaemonState state;
    DaemonPorts ports;
    FixedClock clock{QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58))};
    LogWriter log{state, ports, clock}; // logging off: nothing is written
    FileGuard files{clock};
    EngineContext ctx{state, ports, log, clock, {}, files};
    state.DirsifterCount = 1;
    state.ScanRoot = QStringLiteral(" /scan root ");
    state.GlobalConstants[1] = QStringLiteral("<GC1>");
    state.GlobalVariables[0] = QStringLiteral(" g ");
    Dirsifter &d = state.Dirsifters[0];
    d.Constants[15] = QStringLiteral("<LC15>");
    d.LocalVariables[14] = QStringLiteral("lv15");
    if (queue != 0) {
        // Not from a scan: no sub-folder; 12 bytes, 1 January 2024.
        d.FoundFiles.append(FoundFile{QStringLiteral("/in/ a.txt "), -1, 12, 1704067200});
        d.FoundFileCount = queue == 2 ? 5 : 1;
        d.CurrentFile = queue == 3 ? 3 : 0;
    }
    SubstituteVariables(ctx, text, dsIndex);
    return 0;
}
