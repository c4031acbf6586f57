#pragma once
// How long any exchange with the outside may wait: to connect, and with no byte (or next
// to none) moving either way. Past either bound the exchange has failed, and its caller takes its own
// failure path (retries, fallback, codes); no exchange waits without end.

#include <chrono>

namespace platform {

inline constexpr std::chrono::milliseconds kConnectBound{10000};
inline constexpr std::chrono::milliseconds kIdleBound{15000};
// A trickle is a stall too: fewer bytes than this moving in a whole idle bound ends the
// exchange like silence does (a byte a second never would otherwise).
inline constexpr long kLeastBytesPerIdle = 1024;

// The bounds as VANTREL_TIME_SCALE sets them: a factor of 0 (runs that skip every pause)
// leaves them whole, any other factor multiplies them, never below kLeastBound.
inline constexpr std::chrono::milliseconds kLeastBound{500};
std::chrono::milliseconds ConnectTimeout();
std::chrono::milliseconds IdleTimeout();

// `bound` under the same rule, for a wait that is the sum of a few of them.
std::chrono::milliseconds ScaledBound(std::chrono::milliseconds bound);

}  // namespace platform
