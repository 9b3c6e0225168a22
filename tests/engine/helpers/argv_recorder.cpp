// Test helper started as a user-defined module:
//   brv_argv_recorder <record-file> <sleep-ms> [arguments...]
// Writes, atomically, to <record-file>: its pid, the file descriptors it
// inherited above 2, the bytes it could read from standard input, then each
// argument on a line of its own. It floods standard output and error first,
// so a caller that pipes them without reading makes it hang. Then it sleeps.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    const std::string record = argv[1];
    const long sleepMs = std::atol(argv[2]);

    std::string fds;
    if (DIR *d = opendir("/proc/self/fd")) {
        const int own = dirfd(d);
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const int fd = std::atoi(e->d_name);
            if (fd > 2 && fd != own) fds += " " + std::to_string(fd);
        }
        closedir(d);
    }
    long inBytes = 0;
    char buf[4096];
    for (ssize_t n; (n = read(0, buf, sizeof buf)) > 0;) inBytes += n;

    std::string flood(256 * 1024, 'x');
    (void)!write(1, flood.data(), flood.size());
    (void)!write(2, flood.data(), flood.size());

    const std::string tmp = record + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "w");
    if (!f) return 3;
    std::fprintf(f, "%ld\nfds:%s\nstdin:%ld\n", static_cast<long>(getpid()), fds.c_str(), inBytes);
    for (int i = 3; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
    std::rename(tmp.c_str(), record.c_str());

    if (sleepMs > 0) {
        timespec ts{sleepMs / 1000, (sleepMs % 1000) * 1000000L};
        while (nanosleep(&ts, &ts) != 0) {
        }
    }
    return 0;
}
