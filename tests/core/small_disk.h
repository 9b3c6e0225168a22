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
// the sandbox: a tmpfs, or an ext4 or XFS image on a loop device (file
// systems that can drop whole blocks from a file's front), with blocks of
// `block` bytes (ext4: 1 KiB unless asked; XFS: 4 KiB). Root only, and only
// where mounting is allowed (not in every container) and the file system's
// mkfs is installed: `mounted` says whether it is.
struct SmallDisk {
    enum Kind { Tmpfs, Ext4, Xfs };
    QByteArray dir;
    QByteArray filler;
    bool mounted = false;

    SmallDisk(const QString &path, const char *size, Kind kind = Tmpfs, int block = 0)
        : dir(QFile::encodeName(path)), filler(dir + "/filler") {
        QDir().mkpath(path);
        if (::geteuid() != 0) return;
        if (kind == Tmpfs) {
            const QByteArray options = QByteArray("size=") + size + ",mode=0700";
            mounted = ::mount("tmpfs", dir.constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.constData()) == 0;
            return;
        }
        const QString mkfs = QStandardPaths::findExecutable(kind == Xfs ? QStringLiteral("mkfs.xfs") : QStringLiteral("mkfs.ext4"),
                                                            {"/usr/sbin", "/sbin"});
        if (mkfs.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("mount")).isEmpty()) return;
        const QString image = path + QStringLiteral(".img");
        QFile img(image);
        if (!img.open(QIODevice::WriteOnly) || !img.resize(QByteArray(size).chopped(1).toLongLong() * 1024)) return;
        img.close();
        const auto run = [](const QString &program, const QStringList &args) {
            QProcess p;
            p.setProcessChannelMode(QProcess::MergedChannels);
            // mkfs.xfs makes a file system under 300 MB only for a test run.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("TEST_DIR"), QStringLiteral("/tmp"));
            env.insert(QStringLiteral("TEST_DEV"), QStringLiteral("loop"));
            env.insert(QStringLiteral("QA_CHECK_FS"), QStringLiteral("1"));
            p.setProcessEnvironment(env);
            p.start(program, args);
            return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        };
        const QString blockSize = QString::number(block > 0 ? block : (kind == Xfs ? 4096 : 1024));
        const QStringList format = kind == Xfs
                                       ? QStringList{"-q", "-f", "-b", "size=" + blockSize, image}
                                       : QStringList{"-q", "-F", "-O", "^has_journal", "-b", blockSize, "-m", "0", image};
        mounted = run(mkfs, format) && run(QStringLiteral("mount"), {"-o", "loop", image, path});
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
        if (bytes == 0 && ::stat(filler.constData(), &st) != 0 && errno == ENOENT) return;
        ASSERT_EQ(::stat(filler.constData(), &st), 0);
        ASSERT_EQ(::truncate(filler.constData(), bytes ? std::max<off_t>(0, st.st_size - bytes) : 0), 0);
    }
};

} // namespace brv::test
