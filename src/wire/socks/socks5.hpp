#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "wire/byte_channel.hpp"
#include "wire/transport.hpp"

// A connection through a SOCKS version 5 proxy (RFC 1928), with user name
// and password authentication (RFC 1929): the client's messages, the strict
// reading of the proxy's replies, and the exchange over a channel. The
// messages and the readers are pure, so that they are tested whole and byte
// by byte; only socksConnect() talks to a peer.
namespace wire {

// Where the proxy is asked to connect.
struct socksDestination {
  enum class kind : std::uint8_t { ipv4 = 1, name = 3, ipv6 = 4 };  // RFC 1928 ATYP
  kind Kind = kind::name;
  std::string Address;  // the 4 or 16 bytes of an address, or the host name
  std::uint16_t Port = 0;
};

// The user information of the proxy's URL, sent only to the proxy.
struct socksCredentials {
  std::string User;
  std::string Password;
};

// The most bytes any reply of the proxy takes: a connect reply naming a
// host of 255 bytes. Nothing beyond one reply is ever held.
constexpr std::size_t kSocksReplyLimit = 4 + 1 + 255 + 2;

// The greeting: version 5 and the one method offered, user name and
// password when there are credentials, else no authentication.
std::string socksGreeting(bool withPassword);

// The user name and password request; each must be 1 to 255 bytes long.
std::expected<std::string, std::string> socksAuthRequest(const socksCredentials& credentials);

// The CONNECT request for `to`; a host name must be 1 to 255 bytes long.
std::expected<std::string, std::string> socksConnectRequest(const socksDestination& to);

// How far a reply has arrived: the number of bytes still missing at least
// (0 when `bytes` begins with the whole reply), or the words for a reply
// that is not one. A fault is found at the first byte that shows it.
using socksProgress = std::expected<std::size_t, std::string>;

// The proxy's choice of method, after socksGreeting(withPassword).
socksProgress readSocksMethod(std::string_view bytes, bool withPassword);
// The proxy's answer to socksAuthRequest(): version 1, status 0.
socksProgress readSocksAuthReply(std::string_view bytes);
// The proxy's answer to socksConnectRequest(): version 5, reply code 0,
// reserved byte 0, an address of a known type, a port. A reply code other
// than 0 is worded as RFC 1928 names it.
socksProgress readSocksConnectReply(std::string_view bytes);

// The words for an RFC 1928 reply code other than success.
std::string socksReplyWords(std::uint8_t code);

// Asks the proxy on `c` to connect to `to`, authenticating with
// `credentials` when there are any. Each reply is read exactly, so that
// every later byte is the tunnel's; a reply that is not one, a refusal or a
// proxy that ends the stream fails with proxyFailure ("socks5: ..."). Every
// wait ends at `until`.
result<void> socksConnect(channel& c, const socksDestination& to,
                          const std::optional<socksCredentials>& credentials, const deadline& until);

}  // namespace wire
