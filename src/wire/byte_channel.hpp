#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "wire/transport.hpp"

// A connected stream of bytes, as a transport that frames HTTP itself reads
// and writes it: a socket, a TLS session, a tunnel through a proxy. Every
// wait ends at the request's deadline (failureCause::deadlinePassed) or at a
// limit of the channel's own.
namespace wire {

using deadline = std::optional<clock::time_point>;

// The most bytes a transport that frames HTTP itself takes for all the
// response heads of one exchange together.
constexpr std::size_t kResponseHeadLimit = 10 << 20;

// A connected stream of bytes in both directions.
class channel {
 public:
  virtual ~channel() = default;
  // Sends every byte of `data`; a failure says why.
  virtual result<void> sendAll(std::string_view data, const deadline& until) = 0;
  // Receives up to `size` bytes; 0 means the peer ended the stream.
  virtual result<std::size_t> receive(char* buffer, std::size_t size, const deadline& until) = 0;
  // host:port of the peer, as messages name it.
  virtual const std::string& address() const = 0;
  // After receive gave 0: true when the end was the peer's own word for it.
  // A plain connection's close is; a TLS session's end is only by
  // close_notify (RFC 8446, 6.1), and a bare close of its connection may be
  // a cut made by anyone on the path.
  virtual bool endConfirmed() const { return true; }
};

}  // namespace wire
