#pragma once
// A small FAT volume mounted on a folder: the kernel's vfat through a loop
// device where the kernel has it, else the FUSE FAT server (fusefat). Both
// keep no owners and no permissions of their own: vfat refuses the setuid,
// setgid and sticky bits and any other owner with EPERM, fusefat answers
// every mode and owner change with ENOSYS. Root only, and only where such a
// mount is allowed (not in every container): `mounted` says whether it is,
// `why` why not.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brv::test {

struct FatVolume {
    QString dir;
    QString kind; // "vfat" or "fusefat"
    QString why;
    bool mounted = false;

    explicit FatVolume(const QString &path) : dir(path) {
        QDir().mkpath(path);
        if (::geteuid() != 0) {
            why = QStringLiteral("mounting needs root");
            return;
        }
        const QStringList sbin{QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")};
        const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.vfat"), sbin);
        if (mkfs.isEmpty()) {
            why = QStringLiteral("no mkfs.vfat (dosfstools)");
            return;
        }
        const QString image = path + QStringLiteral(".img");
        QFile img(image);
        if (!img.open(QIODevice::WriteOnly) || !img.resize(8 * 1024 * 1024)) {
            why = QStringLiteral("cannot make the image");
            return;
        }
        img.close();
        if (!run(mkfs, {image})) {
            why = QStringLiteral("mkfs.vfat failed");
            return;
        }
        const QString mount = QStandardPaths::findExecutable(QStringLiteral("mount"));
        if (!mount.isEmpty() && run(mount, {QStringLiteral("-t"), QStringLiteral("vfat"), QStringLiteral("-o"),
                                            QStringLiteral("loop"), image, path})) {
            kind = QStringLiteral("vfat");
            mounted = true;
            return;
        }
        const QString fusefat = QStandardPaths::findExecutable(QStringLiteral("fusefat"));
        if (fusefat.isEmpty()) {
            why = QStringLiteral("no loop-mounted vfat here and no fusefat");
            return;
        }
        struct stat before;
        ::stat(QFile::encodeName(path).constData(), &before);
        if (!run(fusefat, {QStringLiteral("-o"), QStringLiteral("rw+"), image, path})) {
            why = QStringLiteral("neither vfat nor fusefat could be mounted");
            return;
        }
        // The server goes to the background once the mount is made; wait
        // until the folder shows the new file system.
        QElapsedTimer t;
        t.start();
        struct stat now {};
        while (t.elapsed() < 10000 &&
               (::stat(QFile::encodeName(path).constData(), &now) != 0 || now.st_dev == before.st_dev))
            QThread::msleep(10);
        mounted = now.st_dev != before.st_dev;
        kind = QStringLiteral("fusefat");
        if (!mounted) why = QStringLiteral("fusefat did not mount");
    }
    ~FatVolume() {
        if (mounted) ::umount2(QFile::encodeName(dir).constData(), MNT_DETACH);
    }
    FatVolume(const FatVolume &) = delete;
    FatVolume &operator=(const FatVolume &) = delete;

private:
    static bool run(const QString &program, const QStringList &args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
};

} // namespace brv::test
