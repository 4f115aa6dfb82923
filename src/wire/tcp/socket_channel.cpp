/*
 * Makes a non-blocking socket behave as a blocking channel with deadlines. Sending and receiving
 * share one pattern: look at the deadline, make a single call on the socket, then go on, wait or
 * fail by what the call came to. Sending loops until all the data is gone, while receiving returns
 * with the first bytes that arrive. Failures carry the address given at construction.
 */
#include "wire/tcp/socket_channel.hpp"

#include <utility>

namespace wire {
namespace {

// Without a deadline nothing is ever late; the exact moment of the deadline already counts as
// passed.
bool passed(const deadline& until) { return until && clock::now() >= *until; }

class streamChannel final : public channel {
 public:
  streamChannel(std::unique_ptr<systemSocket> socket, std::string address)
      : Socket(std::move(socket)), Address(std::move(address)) {}

  result<void> sendAll(std::string_view data, const deadline& until) override {
    while (!data.empty()) {
      if (passed(until)) return std::unexpected(failureAt(failureCause::deadlinePassed, Address));
      const socketStep step = Socket->send(data);
      switch (step.Kind) {
        case socketStep::kind::moved:
          // A send may take only a part: of 10 bytes with 4 moved, the last 6 go round again.
          // After a failure the caller does not learn how many went out.
          data.remove_prefix(step.Bytes);
          break;
        case socketStep::kind::again:
          break;
        case socketStep::kind::wouldBlock:
          // Being ready moves nothing by itself, so the loop then tries the send again.
          if (!Socket->waitReady(true, until))
            return std::unexpected(failureAt(failureCause::deadlinePassed, Address));
          break;
        case socketStep::kind::failed:
          return std::unexpected(failureAt(
              step.Reset ? failureCause::connectionReset : failureCause::sendFailed, Address, step.Error));
      }
    }
    return {};
  }

  result<std::size_t> receive(char* buffer, std::size_t size, const deadline& until) override {
    for (;;) {
      if (passed(until)) return std::unexpected(failureAt(failureCause::deadlinePassed, Address));
      const socketStep step = Socket->receive(buffer, size);
      switch (step.Kind) {
        case socketStep::kind::moved:
          // May be less than `size`; 0 is the end of the stream and not a failure, so callers must
          // check for it.
          return step.Bytes;
        case socketStep::kind::again:
          break;
        case socketStep::kind::wouldBlock:
          if (!Socket->waitReady(false, until))
            return std::unexpected(failureAt(failureCause::deadlinePassed, Address));
          break;
        case socketStep::kind::failed:
          return std::unexpected(failureAt(
              step.Reset ? failureCause::connectionReset : failureCause::receiveFailed, Address, step.Error));
      }
    }
  }

  const std::string& address() const override { return Address; }

 private:
  std::unique_ptr<systemSocket> Socket;
  std::string Address;
};

}  // namespace

std::unique_ptr<channel> socketChannel(std::unique_ptr<systemSocket> socket, std::string address) {
  return std::make_unique<streamChannel>(std::move(socket), std::move(address));
}

}  // namespace wire
