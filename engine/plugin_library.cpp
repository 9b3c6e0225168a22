/*
 * Judges a plug-in library and the folders above it, then loads it, working on open descriptors so
 * that what was checked is what gets loaded. OpenPluginFile returns either a descriptor or the
 * words of a refusal, and LoadPluginFromFd turns such a descriptor into the library's factory. The
 * folder walk runs here only for a link's target; the folder passed as folderFd is not judged by
 * OpenPluginFile, so its caller has to ask UntrustedFolderReason about it.
 */
#include "engine/plugin_library.h"

#include <QCoreApplication>
#include <QObject>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/plugin_interface.h"

namespace brv {
namespace {

// Never a FIFO's writer waited for, never a terminal taken over.
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

bool othersMayChange(uid_t owner) { return owner != 0 && owner != ::geteuid(); }

QString fileRefusal(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return QStringLiteral("cannot be looked at [") + QString::fromLocal8Bit(std::strerror(errno)) + QLatin1Char(']');
    if (!S_ISREG(st.st_mode)) return QStringLiteral("is not an ordinary file");
    if (othersMayChange(st.st_uid)) return QStringLiteral("belongs to another user");
    // Root's own file is refused too when its group or others may write it: mode 0644 passes, 0664
    // does not.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return QStringLiteral("can be changed by other users");
    return QString();
}

PluginFile refused(const QString &why) { return PluginFile{Fd(), why}; }

} // namespace

QString UntrustedFolderReason(int dirFd) {
    // The walk owns a duplicate, so the caller's descriptor stays open when `here` moves up or
    // goes out of scope.
    Fd here(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    struct stat st;
    if (!here.ok() || ::fstat(here.get(), &st) != 0) return QStringLiteral("cannot be looked at");
    for (int level = 0; level < 4096; ++level) {
        const QString which = level == 0 ? QString() : QStringLiteral(" (a folder above it)");
        if (!S_ISDIR(st.st_mode)) return QStringLiteral("is not a folder");
        if (othersMayChange(st.st_uid)) return QStringLiteral("belongs to another user") + which;
        // The sticky bit excuses only folders above the first: with mode 1777 the starting folder
        // is refused, since anyone could add a file there, while the same mode one level up
        // passes.
        const bool sticky = level > 0 && (st.st_mode & S_ISVTX);
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !sticky) return QStringLiteral("can be changed by other users") + which;
        Fd up(::openat(here.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat upSt;
        if (!up.ok() || ::fstat(up.get(), &upSt) != 0) return QStringLiteral("cannot be looked at") + QStringLiteral(" (a folder above it)");
        // The root's \"..\" is the root itself, so equal device and inode end the walk, after the
        // root has passed the checks above.
        if (upSt.st_dev == st.st_dev && upSt.st_ino == st.st_ino) return QString(); // the root
        here = std::move(up);
        st = upSt;
    }
    return QStringLiteral("lies too deep to be looked at");
}

PluginFile OpenPluginFile(int folderFd, const QByteArray &name) {
    Fd fd(::openat(folderFd, name.constData(), kReadFlags));
    if (!fd.ok() && errno == ELOOP) {
        // A link (how plug-ins kept elsewhere are often put in place) is
        // followed once, to a file whose folder is judged as this one was.
        char target[PATH_MAX];
        const ssize_t n = ::readlinkat(folderFd, name.constData(), target, sizeof target);
        // readlinkat cuts a long target without an error and adds no terminating zero, so a
        // completely filled buffer counts as unreadable.
        if (n <= 0 || n >= static_cast<ssize_t>(sizeof target)) return refused(QStringLiteral("is a link that cannot be read"));
        const QByteArray link(target, n);
        const QByteArray base = NamePart(link);
        // A target of \"../lib/a.so\" splits into \"../lib/\" and \"a.so\"; a bare \"a.so\" leaves
        // dir empty and means the link's own folder.
        const QByteArray dir = link.left(link.size() - base.size());
        Fd targetFolder(dir.isEmpty() ? ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0)
                                      : ::openat(folderFd, dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!targetFolder.ok() || base.isEmpty()) return refused(QStringLiteral("is a link whose target cannot be opened"));
        if (const QString why = UntrustedFolderReason(targetFolder.get()); !why.isEmpty())
            return refused(QStringLiteral("is a link to a file whose folder ") + why);
        // Opened relative to the folder just judged, so the target's path is not walked a second
        // time.
        fd.reset(::openat(targetFolder.get(), base.constData(), kReadFlags));
        if (!fd.ok() && errno == ELOOP) return refused(QStringLiteral("is a link to a link"));
    }
    if (!fd.ok()) return refused(QStringLiteral("cannot be opened [") + QString::fromLocal8Bit(std::strerror(errno)) + QLatin1Char(']'));
    if (const QString why = fileRefusal(fd.get()); !why.isEmpty()) return refused(why);
    return PluginFile{std::move(fd), QString()};
}

ToolboxFactory *LoadPluginFromFd(int fd, QString &why) {
    // The kernel opens what the descriptor holds, whatever has its name now.
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
    // RTLD_NOW makes an unresolved function fail here, with a reason, instead of at its first
    // call.
    void *library = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *error = ::dlerror();
        why = error ? QString::fromLocal8Bit(error) : QStringLiteral("cannot be loaded");
        return nullptr;
    }
    // Qt's entry point of a plug-in library: its root object.
    using Instance = QObject *(*)();
    const auto instance = reinterpret_cast<Instance>(::dlsym(library, "qt_plugin_instance"));
    QObject *root = instance ? instance() : nullptr;
    // The cast compares the interface id, so a Qt plug-in made for something else yields null.
    auto *factory = root ? qobject_cast<ToolboxFactory *>(root) : nullptr;
    if (!factory) why = QStringLiteral("is no plug-in of this daemon");
    return factory;
}

QString PluginProbeProgram() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/brv-plugin-probe");
}

} // namespace brv
