#pragma once
// The one loop over a folder's entries. Every listing goes through it, so
// each gets the same guarantees: the caller's descriptor is never read from
// (its position and its life stay the caller's), "." and ".." never reach
// the caller, the listing is closed however the loop ends, and a failure
// comes back as one errno.
#include <functional>

namespace brv {

struct DirEntry {
    // The listing's own descriptor, open for the callback's *at calls; it is
    // closed when the loop ends, so never keep it.
    int dirFd;
    const char *name;
    // As the listing gave it: DT_UNKNOWN on file systems that do not say.
    unsigned char type;
};

// Returns true to go on, false to stop the loop there.
using EntryVisitor = std::function<bool(const DirEntry &)>;

// Lists the folder open as dirFd. 0 when every entry was seen or the
// visitor stopped the loop; else the errno of the open or of the read that
// failed (entries seen before a failed read have been visited).
int ForEachEntry(int dirFd, const EntryVisitor &visit);
// The same for the folder path names relative to dirFd (AT_FDCWD: to the
// working folder). openFlags are added to the open: O_NOFOLLOW never lists
// through a link as the last part.
int ForEachEntryAt(int dirFd, const char *path, const EntryVisitor &visit, int openFlags = 0);

} // namespace brv
