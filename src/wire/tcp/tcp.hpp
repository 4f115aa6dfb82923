#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/byte_channel.hpp"
#include "wire/transport.hpp"

// What a system provides for TCP and name resolution, all of it: the
// sockets' start, the resolver, the connection attempts of a race and the
// non-blocking socket under a channel. Each system has its own file behind
// these declarations (socket_posix.cpp: POSIX sockets and getaddrinfo;
// socket_windows.cpp: Winsock); the resolver's worker, the race's timing
// and the channel's loops above them are the same code everywhere.
namespace wire {

// The limits every connection keeps, on every system.
constexpr auto kConnectLimit = std::chrono::seconds(30);  // connecting to one host
constexpr auto kKeepAliveInterval = std::chrono::seconds(30);

// What the system needs started before its sockets are used (Winsock),
// kept for the life of the object.
class socketSession {
 public:
  virtual ~socketSession() = default;
};

// Starts the system's sockets; a failure says why (transportFailure).
result<std::unique_ptr<socketSession>> startSockets();

// One address that a host resolved to.
struct socketAddress {
  bool V6 = false;   // an IPv6 address, else IPv4
  std::string Raw;   // the system's socket address, as bytes
  std::string Name;  // "1.2.3.4:80" or "[::1]:80", as messages name it
};

// What the system's resolver is asked for a host.
struct hostQuery {
  std::string Name;       // the name, or the address with its zone after '%'
  bool Numeric = false;   // an IP address: no name is looked up
  bool Loopback = false;  // "localhost" or a name under it: the loopback addresses
};

// How a lookup ended.
enum class lookUpStatus {
  found,      // Addresses holds at least one address
  notFound,   // the name does not exist, or has no address
  temporary,  // no answer, or the name server failed: asking later may work
  failed,     // another failure of the resolver; SystemText says which
};

// What the system's resolver answered.
struct lookUpAnswer {
  lookUpStatus Status = lookUpStatus::notFound;
  std::vector<socketAddress> Addresses;
  std::string SystemText;
};

// The system resolver's answer for `query` at the decimal `port`. It may
// block for as long as the system's resolver takes; called on the worker
// of resolveHost, and directly for an address, which is only read.
lookUpAnswer systemLookUp(const hostQuery& query, const std::string& port);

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
  // longer closed with the other attempts. The socket has TCP_NODELAY and
  // keep-alive probes every kKeepAliveInterval.
  virtual std::unique_ptr<channel> takeChannel(std::size_t index, const std::string& address) = 0;
};

// The system's attempts for a race among `count` addresses.
std::unique_ptr<connectAttempts> systemAttempts(std::size_t count);

// What one non-blocking send or receive came to.
struct socketStep {
  enum class kind {
    moved,       // Bytes went (0 from a receive: the peer ended the stream)
    again,       // interrupted before anything moved: call again
    wouldBlock,  // nothing can move until the socket is ready
    failed,      // Error says why
  };
  kind Kind = kind::moved;
  std::size_t Bytes = 0;
  int Error = 0;       // the system's error number, for failed
  bool Reset = false;  // failed because the peer reset the connection
};

// A connected, non-blocking socket of the system's, closed when the object
// goes.
class systemSocket {
 public:
  virtual ~systemSocket() = default;
  virtual socketStep send(std::string_view data) = 0;
  virtual socketStep receive(char* buffer, std::size_t size) = 0;
  // Waits until the socket can be written (`write`) or read, or until the
  // deadline; false when the deadline came first.
  virtual bool waitReady(bool write, const deadline& until) = 0;
};

}  // namespace wire
