#pragma once
// The kernel's answer to whether anyone else has a file open: a write lease
// is granted only while no other open file refers to the file, so it
// answers for every opener (processes of any user, in any PID namespace,
// and kernel file servers whose threads no /proc shows). The file guard's
// first witness, asked wherever the daemon may take a lease.
#include <QByteArray>
#include <sys/types.h>

struct stat;

namespace brv {

// What the lease test asks of the system about the daemon itself and a
// file's file system; a test sets its own.
struct InUseProbes {
    // The statfs type of the file system under fd; 0 when it cannot be read.
    long (*FileSystemType)(int fd);
    // The user whose leases the daemon may take (root: any; another: only
    // on that user's files). The daemon never changes its user.
    uid_t LeaseUser;
};
// The daemon's own: fstatfs and its effective user id.
const InUseProbes &SystemInUseProbes();

// Whether the kernel's refusal of a write lease (EAGAIN) means another
// holder on a file system of this statfs type. Only on local file systems:
// a network client (CIFS, SMB2, NFS, 9p, FUSE, Ceph, ...) refuses one
// whenever the server granted it no caching, held or not; there the walk
// of /proc (and the folder watch) answer instead.
bool LeaseRefusalMeansInUse(long fileSystemType);

// Takes a lease and gives it back within one call: no lease outlives the
// question, so nothing the daemon does afterwards (a log line, a folder
// opened on a share that stopped answering, the daemon stopped or frozen)
// can keep another program's open of the file waiting.
class LeaseProbe {
public:
    enum class Answer {
        Free,   // nobody else had the file open
        InUse,  // somebody did (or the entry is no longer the file st was of)
        Unknown // no lease could be asked: let another witness answer
    };
    // The entry name in dirFd (AT_FDCWD: name is a path), whose lstat is st.
    // It is opened for reading a moment to ask (never a FIFO or device, no
    // access time left behind).
    Answer AskEntry(int dirFd, const QByteArray &name, const struct stat &st) const;
    // A file this process has open itself (fd), whose fstat is st.
    Answer AskOpen(int fd, const struct stat &st) const;

    const InUseProbes &Probes() const { return probes_; }
    void SetProbes(const InUseProbes &probes) { probes_ = probes; }

private:
    InUseProbes probes_ = SystemInUseProbes();
};

} // namespace brv
