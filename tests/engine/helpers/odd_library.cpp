// A shared library whose loading does what a damaged or hostile one may,
// as BRV_TEST_LIBRARY_DOES says: "crash" (a segmentation fault), "exit127"
// (what the dynamic loader's assertion ends a program with), "hang", or
// "mark:<file>" (its start-up code leaves a line in that file). Nothing
// without it; it is no plug-in either way.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void onLoad() {
    const char *what = std::getenv("BRV_TEST_LIBRARY_DOES");
    if (!what) return;
    if (std::strcmp(what, "crash") == 0) std::raise(SIGSEGV);
    if (std::strcmp(what, "exit127") == 0) ::_exit(127);
    if (std::strcmp(what, "hang") == 0)
        for (;;) ::pause();
    if (std::strncmp(what, "mark:", 5) == 0) {
        const int fd = ::open(what + 5, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)!::write(fd, "ran\n", 4);
            ::close(fd);
        }
    }
}
