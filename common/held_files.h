#pragma once
// Files this process keeps open between uses of its own (its log files). A
// check of whether another program has a file open first asks them to let
// go of it: the kernel cannot tell the daemon's own descriptor from another
// program's, and a file the daemon holds would never be taken.
#include <sys/types.h>

namespace brv {

class HeldFiles {
public:
    // Closes whatever this process holds open of the file (device and
    // inode) between uses; nothing when it holds none. Costs no system call
    // unless it holds the file.
    virtual void LetGo(dev_t dev, ino_t ino) = 0;

protected:
    ~HeldFiles() = default;
};

} // namespace brv
