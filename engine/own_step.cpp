#include "engine/own_step.h"

#include <QFile>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "common/file_key.h"

namespace brv {
namespace {

// The ordinary file that has the record's name now, looked up through the
// folder as the path leads to it now, which must be the one the scan listed:
// a folder swapped for a link makes the name some other folder's file.
std::optional<FileKey> fileUnderName(const FoundFile &f) {
    const QByteArray native = QFile::encodeName(f.FullPath);
    const QByteArray name = NamePart(native);
    if (name.isEmpty()) return std::nullopt;
    const Fd folder(::open(FolderPart(native).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat fs, st;
    FileKey folderKey, key;
    if (!folder.ok() || StatKeyOf(folder.get(), fs, folderKey) != 0 || !(folderKey == f.Folder)) return std::nullopt;
    if (StatKeyAt(folder.get(), name.constData(), AT_SYMLINK_NOFOLLOW, st, key) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return key;
}

// The record of Dirsifter ds follows its file to `now`. While a nested run
// is under way the move is noted, so the script that started the run can
// follow too.
void moveRecord(DaemonState &s, int ds, FoundFile &record, const FileKey &now) {
    if (s.NestedRunDepth > 0) {
        if (s.OwnStepReplacements.size() >= kMaxOwnStepReplacements)
            s.OwnStepReplacements.remove(0, kMaxOwnStepReplacements / 2);
        s.OwnStepReplacements.append(OwnStepReplacement{ds, record.FullPath, record.Folder, record.File, now});
    }
    record.File = now;
}

} // namespace

OwnStepResult::OwnStepResult(EngineContext &ctx) : ctx_(ctx) {
    const DaemonState &s = ctx.state;
    if (!s.ValidIndex(s.CurrentDirsifter)) return;
    const Dirsifter &d = s.Dirsifters.at(s.CurrentDirsifter);
    const qsizetype live = std::min<qsizetype>(d.FoundFileCount, d.FoundFiles.size());
    if (d.CurrentFile < 0 || d.CurrentFile >= live) return;
    const FoundFile &f = d.FoundFiles.at(d.CurrentFile);
    // A record that did not come from a scan has no identity to move.
    if (!f.File.Known() || !f.Folder.Known()) return;
    // What the name holds as the step begins must be the file's own: one
    // renamed onto the name before (by a module not waited for, while a
    // nested run worked elsewhere) is no result of this step, and the
    // actions must go on refusing it.
    const std::optional<FileKey> now = fileUnderName(f);
    if (!now || !(*now == f.File)) return;
    armed_ = true;
    generation_ = s.Generation;
    ds_ = s.CurrentDirsifter;
    file_ = d.CurrentFile;
    path_ = f.FullPath;
    key_ = *now;
}

void OwnStepResult::Take(const QString &step) {
    if (!armed_) return;
    armed_ = false;
    DaemonState &s = ctx_.state;
    // The step may have let events run: the record must still be the one
    // the step ran for, as it was.
    if (s.Generation != generation_ || !s.ValidIndex(ds_)) return;
    Dirsifter &d = s.Dirsifters[ds_];
    if (file_ >= std::min<qsizetype>(d.FoundFileCount, d.FoundFiles.size())) return;
    // Read through at(): a walk keeps its own share of this queue, and a
    // write would copy the whole list, so only a replaced file pays for it.
    const FoundFile &f = d.FoundFiles.at(file_);
    if (f.FullPath != path_ || !(f.File == key_)) return;

    const std::optional<FileKey> now = fileUnderName(f);
    if (!now || *now == key_) return;
    moveRecord(s, ds_, d.FoundFiles[file_], *now);
    ctx_.LogDirsifter(QStringLiteral("WARNING: ") + step + QStringLiteral(" replaced the file [") + path_ +
                          QStringLiteral("]; the script goes on with the new file"),
                      1, ds_);
}

NestedRunScope::NestedRunScope(DaemonState &state) : state_(state), mark_(state.OwnStepReplacements.size()) {
    ++state_.NestedRunDepth;
}

NestedRunScope::~NestedRunScope() {
    if (--state_.NestedRunDepth <= 0) {
        state_.NestedRunDepth = 0;
        state_.OwnStepReplacements.clear();
    }
}

bool FollowNestedRun(DaemonState &state, int child, qsizetype mark, int mineDs, FoundFile &mine) {
    if (!mine.File.Known()) return false;
    const FileKey was = mine.File;
    FileKey now = was;
    // Step by step, in the order they were made: each replaced the file the
    // one before it left, starting from the very file `mine` names. A file
    // the child's queue held under the name but that was not this one (it
    // came there during the nested run, before the child's steps) starts no
    // chain.
    const QList<OwnStepReplacement> &journal = state.OwnStepReplacements;
    for (qsizetype i = std::max<qsizetype>(mark, 0); i < journal.size(); ++i) {
        const OwnStepReplacement &r = journal.at(i);
        if (r.Dirsifter != child || r.FullPath != mine.FullPath || !(r.Folder == mine.Folder)) continue;
        if (r.Old == now) now = r.New;
    }
    if (now == was) return false;
    moveRecord(state, mineDs, mine, now);
    return true;
}

} // namespace brv
