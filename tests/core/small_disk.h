#pragma once
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brv::test {

// A file system of a few pages that can be filled, mounted on a folder of
// the sandbox: a tmpfs, or an ext4 image on a loop device (a file system
// that can drop whole blocks from a file's front). Root only, and only where
// mounting is allowed (not in every container): `mounted` says whether it is.
struct SmallDisk {
    enum Kind { Tmpfs, Ext4 };
    QByteArray dir;
    QByteArray filler;
    bool mounted = false;

    SmallDisk(const QString &path, const char *size, Kind kind = Tmpfs)
        : dir(QFile::encodeName(path)), filler(dir + "/filler") {
        QDir().mkpath(path);
        if (::geteuid() != 0) return;
        if (kind == Tmpfs) {
            const QByteArray options = QByteArray("size=") + size + ",mode=0700";
            mounted = ::mount("tmpfs", dir.constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.constData()) == 0;
            return;
        }
        const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.ext4"), {"/usr/sbin", "/sbin"});
        if (mkfs.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("mount")).isEmpty()) return;
        const QString image = path + QStringLiteral(".img");
        QFile img(image);
        if (!img.open(QIODevice::WriteOnly) || !img.resize(QByteArray(size).chopped(1).toLongLong() * 1024)) return;
        img.close();
        const auto run = [](const QString &program, const QStringList &args) {
            QProcess p;
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(program, args);
            return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        };
        mounted = run(mkfs, {"-q", "-F", "-O", "^has_journal", "-b", "1024", "-m", "0", image}) &&
                  run(QStringLiteral("mount"), {"-o", "loop", image, path});
        if (mounted) ::chmod(dir.constData(), 0700);
    }
    ~SmallDisk() {
        if (mounted) ::umount2(dir.constData(), MNT_DETACH);
    }
    // Takes every free byte the file system gives a file.
    void fill() const {
        const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const QByteArray page(4096, 'f');
        for (qsizetype chunk = page.size(); chunk >= 64; chunk /= 2)
            while (::write(fd, page.constData(), chunk) == chunk) {
            }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }
    // Gives back bytes of what fill() took; all of them when bytes is 0.
    void release(qsizetype bytes = 0) const {
        struct stat st;
        ASSERT_EQ(::stat(filler.constData(), &st), 0);
        ASSERT_EQ(::truncate(filler.constData(), bytes ? std::max<off_t>(0, st.st_size - bytes) : 0), 0);
    }
};

} // namespace brv::test
