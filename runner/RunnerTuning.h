// Runner::Tuning: the runner's own timing constants, in one table, with
// what each bounds and why it has the value it has.
#pragma once
#include <chrono>

namespace Runner::Tuning {

using std::chrono::milliseconds;

// How long one register access may take before it counts as failed. A
// register access on this chip is a port or an SMBus transfer of a few
// bytes (well under a millisecond at 100 kHz); a device that has not
// answered after this long is taken for a hung one. It is also the longest
// the activity loop can be held by one access: while the access is still
// pending, later ones fail at once (see DeviceWorker.h).
inline constexpr milliseconds kAccessTimeout{250};
// The longest --access-timeout accepted: a watchdog ping must still fit
// between two held accesses.
inline constexpr milliseconds kLongestAccessTimeout{2000};

// A device that has vanished (its file gone, its driver unbound, the
// server behind a FUSE file dead) is opened again after this back-off,
// doubled at every failed attempt up to the longest, so that a board
// without its chip costs a few open calls a minute and a chip that comes
// back is found within a few seconds.
inline constexpr milliseconds kFirstReopen{250};
inline constexpr milliseconds kLongestReopen{4000};

// The watchdog is pinged at this fraction of the interval the service
// manager asks for, so that a ping delayed by one long pass still arrives.
inline constexpr double kWatchdogShare = 0.5;

// How often the service status (fans and sensors failed, bus failures) is
// looked at; it is sent only when it changed.
inline constexpr milliseconds kStatusEvery{1000};

static_assert(kAccessTimeout <= kLongestAccessTimeout);
static_assert(kFirstReopen <= kLongestReopen);
static_assert(kWatchdogShare > 0 && kWatchdogShare < 1);

}  // namespace Runner::Tuning
