/*
 * Serves parsed key files from memory, one entry a path. TextFor looks at the file first and
 * compares its identity with the entry's; only a new or not yet settled state is loaded, and the
 * result replaces the entry. Refused states are kept too, so one is reported once while its entry
 * lasts.
 */
#include "common/key_file_cache.h"

#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include "common/file_helpers.h"
#include "common/key_file_replace.h"
#include "common/message_box.h"

namespace brv {
namespace {

using store::Identity;
using store::Loaded;
using store::Outcome;

constexpr time_t kSettledSeconds = 3;
constexpr qsizetype kMaxCacheEntries = 64;
constexpr const char *kWhat = "the settings store's key file cache";

bool settled(const Identity &id) {
    struct timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // With now at 100 seconds, stamps of 96 are settled (99 < 100) and 97 is not; a stamp in the
    // future stays unsettled until the clock has passed it.
    return id.ctime.tv_sec + kSettledSeconds < now.tv_sec && id.mtime.tv_sec + kSettledSeconds < now.tv_sec;
}

} // namespace

void KeyFileCache::SetReporter(Reporter reporter) {
    thread_(kWhat);
    reporter_ = std::move(reporter);
}

void KeyFileCache::Report(const QString &note) {
    thread_(kWhat);
    // A copy: the reporter may set another one while it runs.
    const Reporter reporter = reporter_;
    if (reporter) reporter(note);
    else MessageBoxes::PrintLine(QStringLiteral("WARNING"), note);
}

void KeyFileCache::storeEntry(const QString &path, Entry entry) {
    // A 65th path empties the whole cache, which costs new reads and may repeat a refusal note;
    // replacing a path already held clears nothing.
    if (entries_.size() >= kMaxCacheEntries && !entries_.contains(path)) entries_.clear();
    entries_.insert(path, std::move(entry));
}

void KeyFileCache::Refused(const QString &path, const Loaded &l) {
    thread_(kWhat);
    const auto it = entries_.constFind(path);
    const bool known = it != entries_.cend() && it->refused && it->id == l.id;
    // Stored before the report, so a reporter that comes back here with this state finds it known.
    if (!known) storeEntry(path, Entry{l.id, true, false, nullptr, QByteArray()});
    if (!known) Report(l.note);
}

void KeyFileCache::Forget(const QString &path) {
    thread_(kWhat);
    entries_.remove(path);
}

std::shared_ptr<const KeyFileText> KeyFileCache::TextFor(const QString &root, const QString &path) {
    thread_(kWhat);
    const QByteArray native = QFile::encodeName(path);
    const QByteArray name = NamePart(native);
    // Reached the one way a save reaches it, once: the file's look and its
    // read both go through this descriptor.
    const Fd dir = store::openFolders(root);
    struct stat st, rootSt;
    if (!dir.ok() || ::fstat(dir.get(), &rootSt) != 0 ||
        ::fstatat(dir.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        Forget(path);
        return nullptr;
    }
    std::shared_ptr<const KeyFileText> known;
    QByteArray knownRaw;
    if (const auto it = entries_.constFind(path); it != entries_.cend() && it->id == store::identityOf(st)) {
        if (it->refused) return nullptr;
        if (it->trusted) return it->text;
        known = it->text;
        knownRaw = it->raw;
    }
    const Loaded l = store::loadKeyFile(dir.get(), name, path, rootSt);
    if (l.outcome == Outcome::Refused) {
        Refused(path, l);
        return nullptr;
    }
    if (l.outcome != Outcome::Read) {
        Forget(path);
        return nullptr;
    }
    // Unchanged bytes keep the text already parsed, so rereading an unsettled file costs no second
    // parse.
    std::shared_ptr<const KeyFileText> text =
        known && l.raw == knownRaw ? known : std::make_shared<const KeyFileText>(ParseKeyFileText(l.raw, true));
    // An entry stored as unsettled is read again on each call until its stamps are old enough;
    // that read then stores it as trusted.
    storeEntry(path, Entry{l.id, false, settled(l.id), text, l.raw});
    return text;
}

} // namespace brv
