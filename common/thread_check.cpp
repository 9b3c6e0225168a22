/*
 * Reports an object's wrong-thread use once, an atomic exchange picking the one call that logs.
 */
#include "common/thread_check.h"

namespace brv {

Q_LOGGING_CATEGORY(lcThreadCheck, "brimvale.thread")

void ThreadCheck::breach(const char *what) const {
    if (warned_.exchange(true)) return;
    qCWarning(lcThreadCheck, "%s used from a thread other than the one that made it; it is not made for that", what);
}

} // namespace brv
