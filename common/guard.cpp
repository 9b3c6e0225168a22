/*
 * Logs swallowed exceptions at debug level, which the category's QtInfoMsg threshold leaves off by
 * default.
 */
#include "common/guard.h"

namespace brv {

Q_LOGGING_CATEGORY(lcSwallowed, "brimvale.swallowed", QtInfoMsg)

namespace guard_detail {

void NoteSwallowed(const char *reason, const char *what) {
    qCDebug(lcSwallowed, "%s: %s", reason, what);
}

} // namespace guard_detail
} // namespace brv
