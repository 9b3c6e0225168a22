#pragma once
// Whether another process holds a file open or locked at the moment of
// acting on it: the test every delete, move and put-back makes.
//
// In this order: the kernel, through a write lease, where it can answer for
// every process (the daemon may take a lease on the file, on a local file
// system); else a fresh walk of /proc.
#include <QByteArray>
#include <optional>

#include "engine/engine_context.h"

struct stat;

namespace brv {

// Whether a process holds the file open or locked at this moment, asked of
// the kernel when it can answer for every process (a lease is granted only
// on a file nobody else has open), else from a fresh walk of /proc. dirFd
// and name: the entry, st: its lstat. The file is opened for reading a
// moment to ask; a file that changed identity meanwhile counts as in use.
bool FileInUseNow(EngineContext *ctx, int dirFd, const QByteArray &name, const struct stat &st);

// The same test on a file this process has open for reading itself (the
// source of a copy): its own descriptor is the one the lease is asked on.
bool OpenFileInUseNow(EngineContext *ctx, int fd, const struct stat &st);

// A file the daemon moved or deleted has left the folder it was looked at
// in: the state check forgets what it remembered of it (st: its lstat).
void ForgetLooks(EngineContext *ctx, const struct stat &st);

// Whether the kernel's refusal of a write lease (EAGAIN) means another
// holder on a file system of this statfs type. Only on local file systems:
// a network client (CIFS, SMB2, NFS, 9p, FUSE, Ceph, ...) refuses one
// whenever the server granted it no caching, held or not; there the walk
// of /proc (and the folder watch) answer instead.
bool LeaseRefusalMeansInUse(long fileSystemType);
// The kernel's answer alone, through a lease: true (held), false (nobody
// else has it open) or, where it cannot answer for every process (the file
// is not ours, a network file system), nothing.
std::optional<bool> LeaseSaysInUse(int dirFd, const QByteArray &name, const struct stat &st);
// For tests: how the lease test learns a descriptor's file-system type
// (null: fstatfs). Returns the one in force before.
using FileSystemTypeOf = long (*)(int fd);
FileSystemTypeOf SetFileSystemTypeOf(FileSystemTypeOf probe);

} // namespace brv
