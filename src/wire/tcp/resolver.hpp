#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "wire/byte_channel.hpp"
#include "wire/host.hpp"
#include "wire/tcp/tcp.hpp"
#include "wire/transport.hpp"

// Turning the host of a URL into the addresses to connect to. Names go to the
// system's resolver on a worker thread, which the caller stops waiting for
// when its time is up; IP addresses are read as they are written.
namespace wire {

// The query for `host`: an address as the numeric resolver reads it (a zone
// after '%'), a name as it is. "localhost" and the names under it are the
// loopback addresses (RFC 6761 §6.3): no resolver is asked about them, so
// that a system without a hosts entry for them, or whose name server knows
// them otherwise, cannot send them elsewhere.
hostQuery queryFor(const wireHost& host);

// The system's resolver: the addresses for `query` at the decimal `port`.
// It may block for as long as the system's resolver takes.
using lookUpFunction = std::function<lookUpAnswer(const hostQuery& query, const std::string& port)>;

// The addresses of `host` at its port (not empty), looked up with `lookUp`: on
// a worker for a name, which is left behind at `limit`
// (connectTimeLimit) or at the deadline when earlier (deadlinePassed). A
// name without addresses fails with nameNotFound. The failures name
// host:port as the URL gives them.
result<std::vector<socketAddress>> resolveHost(const wireHost& host, clock::time_point limit,
                                               const deadline& until, const lookUpFunction& lookUp);

}  // namespace wire
