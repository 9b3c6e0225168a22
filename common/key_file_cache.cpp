#include "common/key_file_cache.h"

#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include "common/file_helpers.h"
#include "common/message_box.h"

namespace brv {
namespace {

using store::Identity;
using store::Loaded;
using store::Outcome;

constexpr time_t kSettledSeconds = 3;
constexpr qsizetype kMaxCacheEntries = 64;

bool settled(const Identity &id) {
    struct timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return id.ctime.tv_sec + kSettledSeconds < now.tv_sec && id.mtime.tv_sec + kSettledSeconds < now.tv_sec;
}

} // namespace

void KeyFileCache::SetReporter(Reporter reporter) {
    std::lock_guard lock(mutex_);
    reporter_ = std::move(reporter);
}

void KeyFileCache::Report(const QString &note) {
    Reporter reporter;
    {
        std::lock_guard lock(mutex_);
        reporter = reporter_;
    }
    if (reporter) reporter(note);
    else MessageBoxes::PrintLine(QStringLiteral("WARNING"), note);
}

void KeyFileCache::storeEntry(const QString &path, Entry entry) {
    if (entries_.size() >= kMaxCacheEntries && !entries_.contains(path)) entries_.clear();
    entries_.insert(path, std::move(entry));
}

void KeyFileCache::Refused(const QString &path, const Loaded &l) {
    bool known = false;
    {
        std::lock_guard lock(mutex_);
        const auto it = entries_.constFind(path);
        known = it != entries_.cend() && it->refused && it->id == l.id;
        if (!known) storeEntry(path, Entry{l.id, true, false, nullptr, QByteArray()});
    }
    if (!known) Report(l.note);
}

void KeyFileCache::Forget(const QString &path) {
    std::lock_guard lock(mutex_);
    entries_.remove(path);
}

std::shared_ptr<const KeyFileText> KeyFileCache::TextFor(const QString &root, const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st, rootSt;
    if (::lstat(native.constData(), &st) != 0 || ::stat(QFile::encodeName(root).constData(), &rootSt) != 0) {
        Forget(path);
        return nullptr;
    }
    std::shared_ptr<const KeyFileText> known;
    QByteArray knownRaw;
    {
        std::lock_guard lock(mutex_);
        const auto it = entries_.constFind(path);
        if (it != entries_.cend() && it->id == store::identityOf(st)) {
            if (it->refused) return nullptr;
            if (it->trusted) return it->text;
            known = it->text;
            knownRaw = it->raw;
        }
    }
    // Read through the root folder's descriptor, as a save reads it.
    const Fd dir(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok() || ::fstat(dir.get(), &rootSt) != 0) {
        Forget(path);
        return nullptr;
    }
    const Loaded l = store::loadKeyFile(dir.get(), NamePart(native), path, rootSt);
    if (l.outcome == Outcome::Refused) {
        Refused(path, l);
        return nullptr;
    }
    if (l.outcome != Outcome::Read) {
        Forget(path);
        return nullptr;
    }
    std::shared_ptr<const KeyFileText> text =
        known && l.raw == knownRaw ? known : std::make_shared<const KeyFileText>(ParseKeyFileText(l.raw, true));
    std::lock_guard lock(mutex_);
    storeEntry(path, Entry{l.id, false, settled(l.id), text, l.raw});
    return text;
}

} // namespace brv
