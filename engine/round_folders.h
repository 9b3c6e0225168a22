#pragma once
// The folders a polling round acts in, each resolved once: the folders its
// scans listed, by the descriptors they listed them through, and each
// target folder of a move by its text, the first time a move of the round
// goes there (a daily folder's new text is a new folder). Everything the
// round then does to a file (the state check, the lease probes, the move)
// acts at these descriptors: a folder swapped for a link during the round
// is never followed, and no step looks a whole path up again. Emptied
// when a round begins and when it ends; a target folder's entry also when
// a move into it fails, so the next move looks at the folder again.
// Outside a round (a drop on the log window, a test's lone action) nothing
// is kept: every action resolves its folders itself.
#include <QByteArray>
#include <QHash>
#include <cstdint>
#include <memory>
#include <sys/stat.h>
#include <utility>

#include "common/file_helpers.h"

namespace brv {

class RoundFolders {
public:
    // Keeps the folder a scan just listed through dirFd (whose fstat is
    // self) for the rest of the round, under its identity.
    void KeepScanned(int dirFd, const struct stat &self);
    // The descriptor of the scanned folder with this identity, -1 when the
    // round listed none (or no round is under way).
    int Scanned(std::uint64_t device, std::uint64_t inode) const;

    // The target folder `folder` (its text as the move names it), opened
    // the first time the round asks; links on the way are followed then, as
    // a configured folder may be reached through one. -1 with errno set
    // when it cannot be opened (nothing is kept then), and -1 with errno 0
    // outside a round: the caller opens the folder for itself.
    int Target(const QByteArray &folder);
    // The next move into folder opens it again.
    void ForgetTarget(const QByteArray &folder);
    // True when fd is a target folder of this round that was already swept
    // of a killed copy's leftovers; the first ask marks it (false then).
    // False for any other descriptor: its caller looks for itself.
    bool SweptThisRound(int fd);

    // A round begins (true) or ended (false): every descriptor is closed.
    void SetRound(bool inRound);
    bool InRound() const { return inRound_; }

private:
    bool inRound_ = false;
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    QHash<Key, std::shared_ptr<Fd>> scanned_;
    QHash<QByteArray, std::shared_ptr<Fd>> targets_;
    // The round's target descriptors, and whether each was swept.
    QHash<int, bool> swept_;
};

} // namespace brv
