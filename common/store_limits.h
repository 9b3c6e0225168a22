#pragma once
// What every part of the settings store agrees on: the parts include this,
// never the store itself, so no part depends on the whole.

namespace brv::store {

// A key file larger than this is neither read nor written.
inline constexpr long long kMaxKeyFileBytes = 1024 * 1024;
// The lock file in the store's root that saves take turns on.
inline constexpr const char *kLockFileName = "store.lock";
// How long a save waits for another program's save.
inline constexpr int kLockWaitSeconds = 5;

} // namespace brv::store
