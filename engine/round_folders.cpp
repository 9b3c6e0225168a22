/*
 * Holds a round's folder descriptors in maps that own them, so the bare numbers handed out stay
 * usable until ForgetTarget or SetRound drops the entry. SetRound(true) has to come first, since
 * KeepScanned and Target keep nothing outside a round.
 */
#include "engine/round_folders.h"

#include <cerrno>
#include <fcntl.h>

#include "engine/file_move.h"

namespace brv {

void RoundFolders::KeepScanned(int dirFd, const struct stat &self) {
    if (!inRound_) return;
    const Key key{static_cast<std::uint64_t>(self.st_dev), static_cast<std::uint64_t>(self.st_ino)};
    // While the kept descriptor is open its inode cannot be freed, so no other folder can take
    // over this key.
    if (scanned_.contains(key)) return;
    // A descriptor of its own: the scan closes the one it read through.
    auto fd = std::make_shared<Fd>(::openat(dirFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd->ok()) scanned_.insert(key, std::move(fd));
}

int RoundFolders::Scanned(std::uint64_t device, std::uint64_t inode) const {
    const auto it = scanned_.constFind(Key{device, inode});
    return it == scanned_.constEnd() ? -1 : it.value()->get();
}

int RoundFolders::Target(const QByteArray &folder) {
    if (!inRound_) {
        errno = 0;
        return -1;
    }
    const auto it = targets_.constFind(folder);
    if (it != targets_.constEnd()) return it.value()->get();
    auto fd = std::make_shared<Fd>(OpenActionFolder(folder));
    if (!fd->ok()) return -1;
    const int got = fd->get();
    targets_.insert(folder, std::move(fd));
    swept_.insert(got, false);
    return got;
}

void RoundFolders::ForgetTarget(const QByteArray &folder) {
    const auto it = targets_.constFind(folder);
    if (it == targets_.constEnd()) return;
    // Goes before the entry below: dropping that closes the descriptor, and the kernel may give
    // its number to an unrelated folder, which SweptThisRound would then take for a swept one.
    swept_.remove(it.value()->get());
    targets_.remove(folder);
}

bool RoundFolders::SweptThisRound(int fd) {
    const auto it = swept_.find(fd);
    if (it == swept_.end()) return false;
    const bool before = it.value();
    it.value() = true;
    return before;
}

void RoundFolders::SetRound(bool inRound) {
    inRound_ = inRound;
    scanned_.clear();
    targets_.clear();
    swept_.clear();
}

} // namespace brv
