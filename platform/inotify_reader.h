#pragma once
// One inotify instance and the reading of its queue, under both folder
// watches (the file watch and the folder-tree watch). Each watch owns one;
// what an event means is the watch's business, how it is read is this one's.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <sys/inotify.h>

class QSocketNotifier;

namespace brv {

class InotifyReader {
public:
    explicit InotifyReader(int bufferSize);
    ~InotifyReader();
    InotifyReader(const InotifyReader &) = delete;
    InotifyReader &operator=(const InotifyReader &) = delete;

    // Makes the instance when it is not made yet; false, with the reason
    // in Error(), when the kernel refuses one. May be asked again later.
    bool Open();
    bool IsOpen() const { return fd_ >= 0; }
    QString Error() const { return error_; }

    // A watch on the folder open as dirFd: it lands on the folder that was
    // opened, whatever its path names by now. The watch's number, or -1
    // with errno set.
    int AddWatchAt(int dirFd, uint32_t mask);
    // A watch through a path, for callers that hold no descriptor.
    int AddWatch(const QByteArray &path, uint32_t mask);
    void RemoveWatch(int wd);

    // `ready` runs from the event loop whenever events wait, so the queue
    // is read as they come (nothing when no event loop runs).
    void OnReady(std::function<void()> ready);

    // Reads every event the kernel holds, handing each on in order. The
    // handler may add and remove watches; it may not end the reader.
    void ReadAll(const std::function<void(const inotify_event &)> &each);

private:
    void arm();

    int fd_ = -1;
    QString error_;
    QByteArray buffer_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> ready_;
};

} // namespace brv
