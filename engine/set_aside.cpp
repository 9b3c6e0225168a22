#include "engine/set_aside.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "engine/file_in_use.h"
#include "common/file_key.h"

namespace brv {
namespace {

constexpr char kAsidePrefix[] = ".brvaside-";
constexpr std::size_t kAsidePrefixLength = sizeof kAsidePrefix - 1;
constexpr char kKeptInfix[] = ".brvkept-";
constexpr qsizetype kNameMax = 255;


// Within one folder. Where the file system can neither refuse to replace
// nor link, nothing is set aside (the callers act by name), and a put-back
// takes no name another file may be given in the meantime.
int renameNoReplace(int dir, const QByteArray &from, const QByteArray &to, const FileCalls &calls) {
    return RenameNoReplaceAt(dir, from.constData(), dir, to.constData(), false, calls).error;
}

// The file's own name within a set-aside name.
QByteArray ownNameOf(const QByteArray &asideName) {
    return asideName.mid(static_cast<qsizetype>(kAsidePrefixLength + kHiddenNameRandomLength + 1));
}

// Puts a set-aside file back under its own name, or beside a newer file
// that holds it. Returns the name the file is under afterwards (aside
// itself when it could not be moved).
QByteArray putBack(int dir, const QByteArray &aside, const QByteArray &own, const FileCalls &calls) {
    int e = renameNoReplace(dir, aside, own, calls);
    if (e == 0) return own;
    if (e != EEXIST) return aside;
    struct stat a, o;
    if (::fstatat(dir, aside.constData(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstatat(dir, own.constData(), &o, AT_SYMLINK_NOFOLLOW) == 0 && SameIdentity(a, o)) {
        // Both names lead to the one file (a link was made but the old name
        // not yet removed): the set-aside name is only a second name.
        if (calls.Unlink(dir, aside.constData()) == 0) return own;
        return aside;
    }
    const QByteArray stem = own + kKeptInfix;
    if (stem.size() + static_cast<qsizetype>(kHiddenNameRandomLength) > kNameMax) return aside;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray kept = WithRandomLetters(stem);
        e = renameNoReplace(dir, aside, kept, calls);
        if (e == 0) return kept;
        if (e != EEXIST) break;
    }
    return aside;
}

// The path of an open folder, for a log line.
QString folderPrefixOf(int dirFd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target);
    if (n <= 0) return QString();
    QString folder = QFile::decodeName(QByteArray(target, static_cast<qsizetype>(n)));
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

// Whether the process holds capability cap in effect (root, as a rule).
bool hasCapability(int cap) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
    return (data[cap / 32].effective & (1U << (cap % 32))) != 0;
}

bool unchangeable(int dir, const char *name, int flags) {
    struct statx sx;
    if (::statx(dir, name, flags | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0) return false;
    const auto locked = static_cast<__u64>(STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND);
    return (sx.stx_attributes_mask & locked) != 0 && (sx.stx_attributes & locked) != 0;
}

} // namespace

int SetAsideRefusal(int dir, const QByteArray &name, const struct stat &st, QString &why) {
    why.clear();
    // Writing and searching the folder: the mount, the mode and its ACL.
    if (::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0 && (errno == EROFS || errno == EACCES)) return errno;
    struct stat folder;
    if (::fstat(dir, &folder) != 0) return 0; // the rename itself will tell
    const uid_t self = ::geteuid();
    if ((folder.st_mode & S_ISVTX) && st.st_uid != self && folder.st_uid != self && !hasCapability(CAP_FOWNER)) {
        why = QStringLiteral("a sticky folder: only the owner of the file or of the folder may take it out");
        return EPERM;
    }
    if (unchangeable(dir, name.constData(), 0) || unchangeable(dir, "", AT_EMPTY_PATH)) {
        why = QStringLiteral("an immutable or append-only file or folder");
        return EPERM;
    }
    return 0;
}

bool IsSetAsideName(const char *name) {
    if (std::strncmp(name, kAsidePrefix, kAsidePrefixLength) != 0) return false;
    const char *rest = name + kAsidePrefixLength;
    return LettersAtStart(rest) >= kHiddenNameRandomLength && rest[kHiddenNameRandomLength] == '-' &&
           rest[kHiddenNameRandomLength + 1] != '\0';
}

int SetAsideEntry(int dir, const QByteArray &name, QByteArray &aside, const FileCalls &calls) {
    if (static_cast<qsizetype>(kAsidePrefixLength + kHiddenNameRandomLength + 1) + name.size() > kNameMax)
        return ENAMETOOLONG;
    for (int attempt = 0; attempt < 100; ++attempt) {
        aside = WithRandomLetters(QByteArray(kAsidePrefix)) + '-' + name;
        const int e = renameNoReplace(dir, name, aside, calls);
        if (e != EEXIST) return e;
    }
    return EEXIST;
}

void PutBackAndSay(EngineContext &ctx, int dir, const QByteArray &aside, QString prefix, int dsIndex,
                   AsideFor reason, const FileCalls &calls) {
    const QByteArray own = ownNameOf(aside);
    const QByteArray now = putBack(dir, aside, own, calls);
    const bool afterInterruption = reason == AsideFor::Interrupted;
    if (now == own && !afterInterruption) return;
    if (prefix.isEmpty()) prefix = folderPrefixOf(dir);
    const QString ownPath = prefix + QFile::decodeName(own);
    const QString nowPath = prefix + QFile::decodeName(now);
    const QString why = afterInterruption          ? QStringLiteral("set aside by an interrupted delete or move")
                        : reason == AsideFor::Move ? QStringLiteral("set aside while it was moved")
                                                   : QStringLiteral("set aside while it was deleted");
    if (now == own)
        ctx.LogDirsifter(QStringLiteral("WARNING: Put back [") + ownPath + QStringLiteral("], ") + why, 1, dsIndex);
    else if (now == aside)
        ctx.LogDirsifter(QStringLiteral("WARNING: Could not put back [") + nowPath + QStringLiteral("], ") + why +
                              QStringLiteral(", as [") + ownPath + QLatin1Char(']'),
                          1, dsIndex);
    else
        ctx.LogDirsifter(QStringLiteral("WARNING: Kept [") + nowPath + QStringLiteral("], ") + why +
                              QStringLiteral(": a newer file has its name [") + ownPath + QLatin1Char(']'),
                          1, dsIndex);
}

void PutBackSetAside(EngineContext &ctx, int folderFd, const QByteArray &asideName, const QString &folderPrefix,
                     int dsIndex) {
    if (!IsSetAsideName(asideName.constData())) return;
    struct stat st;
    if (::fstatat(folderFd, asideName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
    // A move under way (of another daemon on the same folder) holds it open.
    if (FileInUseNow(ctx.Files, folderFd, asideName, st)) return;
    PutBackAndSay(ctx, folderFd, asideName, folderPrefix, dsIndex, AsideFor::Interrupted);
}

} // namespace brv
