#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "wire/byte_channel.hpp"

// A connected TCP socket as a channel: the loops that send and receive, with
// their deadline checks and their failures, written once over the few calls
// each system makes itself.
namespace wire {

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

// The channel over `socket`, named `address` ("1.2.3.4:80") in messages.
// Every call first looks at the deadline, whether or not it would block, so
// that a peer that keeps the stream busy cannot hold the caller past it.
std::unique_ptr<channel> socketChannel(std::unique_ptr<systemSocket> socket, std::string address);

}  // namespace wire
