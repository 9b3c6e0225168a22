#pragma once
// The marks of the kernel leases this process holds, and the handler of the
// signal that breaks them: whoever opens a file we hold a lease on waits only
// as long as the signal takes to arrive. Installed once, in this one place,
// with its safety argument beside it (lease_marks.cpp).

namespace brv {

// The signal the kernel sends when another process opens a file on which
// this process holds a lease (set with F_SETSIG on the lease's descriptor).
// Its default action is to be ignored, so a notice can never end the
// program, whether or not the handler below is installed.
int LeaseBreakSignal();

// Installs the handler of LeaseBreakSignal: it lets go at once of every
// lease a HeldLease marks, so whoever opens such a file waits only as long
// as the signal takes to arrive. Installed once, at start, before any lease
// is taken; later calls do nothing. False when it could not be installed.
bool InstallLeaseBreakHandler();

// Marks fd, on which the caller is about to take a lease, as one the break
// handler releases; the mark ends with the object, which the caller lets
// go of before it closes fd. Ok() is false when every mark is in use: the
// caller then takes no lease.
class HeldLease {
public:
    explicit HeldLease(int fd);
    ~HeldLease();
    HeldLease(const HeldLease &) = delete;
    HeldLease &operator=(const HeldLease &) = delete;
    bool Ok() const { return slot_ >= 0; }

private:
    int slot_ = -1;
};

// How many break notices the handler has taken (for tests).
unsigned long LeaseBreakNotices();

} // namespace brv
