#pragma once
// Whether another process has a file open, locked or is writing to it: the
// one place that asks, for the state check and for the file actions alike.
//
// Three witnesses, asked in this order:
//  1. The kernel, through a write lease (LeaseProbe), wherever the daemon
//     may take one (root, or the file's owner, on a local file system; see
//     LeaseRefusalMeansInUse). It answers for every opener.
//  2. Where no lease can be asked, the walk of /proc (ProcSnapshot): every
//     process's open descriptors and /proc/locks.
//  3. Where the daemon does not see every process (not root, or in a PID
//     namespace), the scan folders' watch (WriterWatch) fills in what the
//     other two cannot show. What happened since the previous look (a
//     write) always counts; what the watch can only presume about the
//     present (an open count, a writer whose open it never saw, a file that
//     was there before its folder's watch began) counts only where no lease
//     answered, since the kernel knows better.
#include <QByteArray>
#include <QString>

#include "common/held_files.h"
#include "engine/engine_context.h"
#include "engine/lease_probe.h"
#include "engine/proc_snapshot.h"
#include "engine/writer_watch.h"

struct stat;

namespace brv {

// The three witnesses, made once where the engine starts (DaemonEngine) and
// reached by reference through the engine's context.
class FileGuard {
public:
    // Every span the parts time is on clock, which must outlive the guard.
    // own: the files the daemon itself holds open between uses (its log
    // files), which every question makes let go of the file first; they
    // must outlive the guard.
    explicit FileGuard(const Clock &clock, HeldFiles *own = nullptr) : Snapshot(clock), Writers(clock), Own(own) {}
    FileGuard(const FileGuard &) = delete;
    FileGuard &operator=(const FileGuard &) = delete;

    ProcSnapshot Snapshot;
    LeaseProbe Leases;
    WriterWatch Writers;
    HeldFiles *Own;
};

// Watches a folder the scan is about to read; a watch that cannot be set up
// is said once (a type-1 system line) and the scan goes on without it.
void WatchScanFolder(EngineContext &ctx, const QString &folder, int dirFd);

// The state check's question: whether anything shows another process
// holding or writing the file at path (native: its encoded name), whose
// lstat st was taken at statTakenAt (on the guard's clock). Asks the
// witnesses in the order above. No lease outlives the check: the file's
// action asks again (FileInUseNow).
bool InUseForStateCheck(FileGuard &guard, const QString &path, const QByteArray &native, const struct stat &st,
                        Clock::Monotonic statTakenAt);

// Whether a process holds the file open or locked at this moment, asked of
// the kernel when it can answer for every process (a lease is granted only
// on a file nobody else has open), else from a fresh walk of /proc. dirFd
// and name: the entry, st: its lstat. The file is opened for reading a
// moment to ask; a file that changed identity meanwhile counts as in use.
bool FileInUseNow(FileGuard &guard, int dirFd, const QByteArray &name, const struct stat &st);
// The same for a file this process has open itself (the source of a copy,
// fd): the lease is asked on that very descriptor.
bool OpenFileInUseNow(FileGuard &guard, int fd, const struct stat &st);

// A file the daemon moved or deleted has left the folder it was looked at
// in: what the state check remembered of it (st: its lstat) would only hold
// memory, a backlog's worth. Wherever it is looked at next is a first look.
inline void ForgetLooks(FileGuard &guard, const struct stat &st) { guard.Writers.Forget(st); }

} // namespace brv
