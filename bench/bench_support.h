#pragma once
// What the timing programs share: a private folder for one run, the daemon
// started on a configuration inside it, and small file and clock helpers.
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <algorithm>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace brvbench {

inline double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Entries of a folder other than . and ..; -1 when it cannot be read.
inline long countEntries(const char *folder) {
    DIR *d = ::opendir(folder);
    if (!d) return -1;
    long n = 0;
    while (struct dirent *e = ::readdir(d))
        if (!(e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))) ++n;
    ::closedir(d);
    return n;
}

inline bool writeBytes(const QByteArray &path, const QByteArray &data) {
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, data.constData(), static_cast<size_t>(data.size())) == data.size();
    return ::close(fd) == 0 && ok;
}

// Fills folder with count files of `size` bytes each, named <prefix><i>.dat,
// each with its own content.
inline bool fillFolder(const QString &folder, int count, int size, const char *prefix = "file") {
    QDir().mkpath(folder);
    const QByteArray base = QFile::encodeName(folder) + "/" + prefix;
    for (int i = 0; i < count; ++i) {
        QByteArray data = QByteArray::number(i).rightJustified(12, '0');
        data = data.repeated(size / data.size() + 1).left(size);
        if (!writeBytes(base + QByteArray::number(i) + ".dat", data)) return false;
    }
    return true;
}

// Waits until every file in `folder` was last changed 3 s ago, so the
// daemon started then finds none of them just written. Returns the seconds
// waited.
inline double waitPastJustWritten(const QString &folder) {
    const QByteArray name = QFile::encodeName(folder);
    DIR *d = ::opendir(name.constData());
    if (!d) return 0;
    time_t newest = 0;
    while (struct dirent *e = ::readdir(d)) {
        struct stat st;
        if (e->d_name[0] == '.' || ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        newest = std::max({newest, st.st_mtim.tv_sec, st.st_ctim.tv_sec});
    }
    ::closedir(d);
    const double t0 = nowSeconds();
    while (::time(nullptr) < newest + 3) QThread::msleep(50);
    return nowSeconds() - t0;
}

// Resident memory of a process in KiB; -1 when unknown.
inline long residentKiBOf(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The daemon, started on a configuration in its own folder: registry,
// runtime folder and home all inside it.
class DaemonRun {
public:
    explicit DaemonRun(const QString &root) : root_(root) {}
    ~DaemonRun() { stop(); }

    bool start(const QByteArray &config) {
        QDir(root_).mkpath(QStringLiteral("registry"));
        QDir(root_).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(root_ + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                       QFileDevice::ExeOwner);
        const QString ini = root_ + QStringLiteral("/brv5.ini");
        QFile f(ini);
        if (!f.open(QIODevice::WriteOnly) || f.write(config) != config.size()) return false;
        f.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRIMVALE_REGISTRY"), root_ + QStringLiteral("/registry"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root_ + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root_ + QStringLiteral("/config"));
        env.insert(QStringLiteral("HOME"), root_);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const auto &[name, value] : extraEnv_) env.insert(name, value);
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        p_.setProcessEnvironment(env);
        p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p_.setStandardOutputFile(QProcess::nullDevice());
        p_.start(QStringLiteral(BRIMVALE_BIN_DIR "/brvd-nont"), {ini});
        return p_.waitForStarted(10000);
    }

    // Waits for a line containing text in the log file.
    bool waitForLine(const QString &logFile, const QString &text, int timeoutMs) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            QFile f(logFile);
            if (f.open(QIODevice::ReadOnly) && QString::fromLatin1(f.readAll()).contains(text)) return true;
            QThread::msleep(20);
        }
        return false;
    }

    qint64 pid() const { return p_.processId(); }
    // An environment variable of the daemon's beyond the bench's own.
    void setEnv(const QString &name, const QString &value) { extraEnv_.emplace_back(name, value); }

    void stop() {
        if (p_.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(p_.processId()), SIGTERM);
        if (!p_.waitForFinished(15000)) {
            p_.kill();
            p_.waitForFinished(5000);
        }
    }

private:
    QString root_;
    QProcess p_;
    std::vector<std::pair<QString, QString>> extraEnv_;
};

// CPU seconds (user + system) a process has used so far; -1 when unknown.
inline double cpuSecondsOf(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = f.readAll();
    // The command name may hold blanks: the fields start after its ')'.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) return -1;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // After ')' field 0 is state (3rd field overall): utime is the 14th, stime the 15th.
    if (fields.size() < 13) return -1;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return (fields[11].toDouble() + fields[12].toDouble()) / ticks;
}

// Resident memory of this process in KiB.
inline long residentKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Smallest, middle and largest of figures taken in turn with their
// baseline: on a shared machine one figure alone says little.
struct Range {
    double min, median, max;
};

inline Range rangeOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

} // namespace brvbench
