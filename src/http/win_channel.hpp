#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/byte_channel.hpp"
#include "http/transport.hpp"

// The byte stream of the Windows transport: a Winsock connection. Every wait ends at the request's deadline
// (failureCause::deadlinePassed) or at a limit of its own.
namespace http::win {

using http::channel;
using http::deadline;

// A TCP connection made with Winsock.
class socketChannel final : public channel {
 public:
  // Connects to `host` (a name, an IPv4 address or an IPv6 one in brackets)
  // at `port`, trying each address the name resolves to in turn, within
  // `limit` per address and the deadline.
  static std::expected<socketChannel, failure> connect(const std::string& host, const std::string& port,
                                                       clock::duration limit, const deadline& until);
  socketChannel(socketChannel&& other) noexcept;
  socketChannel& operator=(socketChannel&&) = delete;
  ~socketChannel() override;

  std::optional<failure> sendAll(std::string_view data, const deadline& until) override;
  std::expected<std::size_t, failure> receive(char* buffer, std::size_t size, const deadline& until) override;
  const std::string& address() const override { return Address; }

 private:
  socketChannel(std::uintptr_t socket, std::string address) : Socket(socket), Address(std::move(address)) {}
  std::uintptr_t Socket;
  std::string Address;
};

// Winsock started for the life of the object.
class winsockSession {
 public:
  winsockSession();
  ~winsockSession();
  winsockSession(const winsockSession&) = delete;
  winsockSession& operator=(const winsockSession&) = delete;
  // False when Winsock could not be started.
  bool ready() const { return Ready; }

 private:
  bool Ready = false;
};

}  // namespace http::win
