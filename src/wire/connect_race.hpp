#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wire/byte_channel.hpp"
#include "wire/transport.hpp"

// Connecting to a host that has several addresses, as RFC 8305 times it: the
// attempts overlap, the first to connect wins. The system makes the
// attempts (connectAttempts); the order and the timing are decided here, the
// same on every system.
namespace wire {

// How long an attempt has before the next one starts beside it.
constexpr auto kAttemptDelay = std::chrono::milliseconds(250);

// One address that a host resolved to.
struct socketAddress {
  bool V6 = false;   // an IPv6 address, else IPv4
  std::string Raw;   // the system's socket address, as bytes
  std::string Name;  // "1.2.3.4:80" or "[::1]:80", as messages name it
};

// `addresses` in the order they are tried: the family of the first one
// first, then the families in turn, each family keeping its own order.
std::vector<socketAddress> interleaveFamilies(const std::vector<socketAddress>& addresses);

// The connection attempts of one race, made by the system.
class connectAttempts {
 public:
  virtual ~connectAttempts() = default;
  // The current time on the clock the time points below are on.
  virtual clock::time_point now() const = 0;
  // Starts attempt `index` (connecting to `address`) without waiting for it;
  // a failure when it failed at once, and then there is nothing to close.
  virtual result<void> start(std::size_t index, const socketAddress& address) = 0;
  // Waits until a started attempt ends or `until` comes; the index of an
  // ended attempt, none when the time came first.
  virtual std::optional<std::size_t> wait(clock::time_point until) = 0;
  // The outcome of the attempt that wait() named: nothing when it
  // connected, else its failure, and the attempt is closed.
  virtual result<void> finish(std::size_t index) = 0;
  // The connection that attempt `index` made (finish() found it connected)
  // as the channel of an exchange, named `address` in messages; it is no
  // longer closed with the other attempts.
  virtual std::unique_ptr<channel> takeChannel(std::size_t index, const std::string& address) = 0;
};

// The system's attempts for a race among `count` addresses.
std::unique_ptr<connectAttempts> systemAttempts(std::size_t count);

// Tries `ordered` (not empty) as RFC 8305 times it: the next attempt starts
// kAttemptDelay after the previous one, or at once when an attempt fails;
// the first to connect wins, and its index is returned (the others are left
// for the system to close). When every attempt fails, the failure of the
// last address tried stands; at `limit` the race ends with
// connectTimeLimit, at the deadline, when earlier, with deadlinePassed.
result<std::size_t> raceConnect(connectAttempts& attempts, const std::vector<socketAddress>& ordered,
                                clock::time_point limit, const deadline& until);

}  // namespace wire
