#pragma once
// What the engine's moves keep from one move to the next: the folders
// already cleared of the temporaries an interrupted copy leaves, and the
// calls that put files in place.
#include <cstdint>
#include <set>
#include <sys/stat.h>
#include <utility>

#include "common/safe_file.h"

namespace brv {

class FileMoves {
public:
    // True the first time a folder (by device and inode) is asked about: a
    // killed daemon's leftovers are looked for once per folder, not at
    // every move.
    bool FirstLookAt(const struct stat &folder) {
        return swept_.emplace(static_cast<std::uint64_t>(folder.st_dev), static_cast<std::uint64_t>(folder.st_ino))
            .second;
    }

    // The system's calls, unless a test set its own.
    const FileCalls &Calls() const { return calls_; }
    // A test makes a step fail, or acts in the middle of a move, here.
    void SetCallsForTesting(FileCalls calls) { calls_ = std::move(calls); }

private:
    std::set<std::pair<std::uint64_t, std::uint64_t>> swept_;
    FileCalls calls_;
};

} // namespace brv
