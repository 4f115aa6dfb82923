#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "wire/byte_channel.hpp"
#include "wire/connect_race.hpp"
#include "wire/transport.hpp"

// Turning the host of a URL into the addresses to connect to. Names go to the
// system's resolver on a worker thread, which the caller stops waiting for
// when its time is up; IP addresses are read as they are written.
namespace wire {

// What the system's resolver is asked for a host.
struct hostQuery {
  std::string Name;       // the name or the address, without brackets or "%25"
  bool Numeric = false;   // an IP address: no name is looked up
  bool Loopback = false;  // "localhost" or a name under it: the loopback addresses
};

// The query for `host` (a name, an IPv4 address, or an IPv6 address in
// brackets, maybe with a zone escaped as "%25"). "localhost" and the names
// under it are the loopback addresses (RFC 6761 §6.3): no resolver is
// asked about them, so that a system without a hosts entry for them, or
// whose name server knows them otherwise, cannot send them elsewhere.
hostQuery queryFor(const std::string& host);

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

// The system's resolver: the addresses for `query` at the decimal `port`.
// It may block for as long as the system's resolver takes.
using lookUpFunction = std::function<lookUpAnswer(const hostQuery& query, const std::string& port)>;

// The system resolver's answer for `query` at `port`; called on the worker
// of resolveHost, and directly for an address, which is only read.
lookUpAnswer systemLookUp(const hostQuery& query, const std::string& port);

// The addresses of `host` at `port` (not empty), looked up with `lookUp`: on
// a worker for a name, which is left behind at `limit`
// (connectTimeLimit) or at the deadline when earlier (deadlinePassed). A
// name without addresses fails with nameNotFound. The failures name
// host:port as given.
result<std::vector<socketAddress>> resolveHost(const std::string& host, const std::string& port,
                                               clock::time_point limit, const deadline& until,
                                               const lookUpFunction& lookUp);

}  // namespace wire
