#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wire/byte_channel.hpp"
#include "wire/host.hpp"
#include "wire/tcp/tcp.hpp"
#include "wire/transport.hpp"

// Connecting to a host that has several addresses, as RFC 8305 times it: the
// attempts overlap, the first to connect wins. The system makes the
// attempts (connectAttempts); the order and the timing are decided here, the
// same on every system.
namespace wire {

// How long an attempt has before the next one starts beside it.
constexpr auto kAttemptDelay = std::chrono::milliseconds(250);

// `addresses` in the order they are tried: the family of the first one
// first, then the families in turn, each family keeping its own order.
std::vector<socketAddress> interleaveFamilies(const std::vector<socketAddress>& addresses);

// Tries `ordered` (not empty) as RFC 8305 times it: the next attempt starts
// kAttemptDelay after the previous one, or at once when an attempt fails;
// the first to connect wins, and its index is returned (the others are left
// for the system to close). When every attempt fails, the failure of the
// last address tried stands; at `limit` the race ends with
// connectTimeLimit, at the deadline, when earlier, with deadlinePassed.
result<std::size_t> raceConnect(connectAttempts& attempts, const std::vector<socketAddress>& ordered,
                                clock::time_point limit, const deadline& until);

// A TCP connection to `host` at its port. A name is resolved by the
// system's resolver on a worker that the caller stops waiting for at the
// deadline; every address is tried, in the order
// and with the timing of RFC 8305 (the next attempt starts 250 ms after the
// previous one unless that one has already failed; the first to connect
// wins), all within kConnectLimit and the deadline. Its address() names the
// peer as "1.2.3.4:80" or "[::1]:80".
result<std::unique_ptr<channel>> connectTcp(const wireHost& host, const deadline& until);

}  // namespace wire
