/*
 * Carries out the client's side of a SOCKS5 handshake on a channel that is already connected to
 * the proxy. The builders turn their input into the exact bytes to send, or into words saying why
 * it does not fit the format. The readers keep no state: each is given all the bytes of a reply so
 * far and says how many more it needs at least, with 0 for a whole reply. The exchange joins the
 * two, sending one message and reading its reply to the end before the next, with an
 * authentication round only when there are credentials.
 */
#include "wire/socks/socks5.hpp"

#include <array>
#include <functional>

namespace wire {
namespace {

constexpr char kVersion = 0x05;
constexpr char kAuthVersion = 0x01;  // RFC 1929's own version byte
constexpr std::uint8_t kNoAuthentication = 0x00;
constexpr std::uint8_t kUserPassword = 0x02;
constexpr std::uint8_t kNoAcceptableMethod = 0xFF;
constexpr char kConnect = 0x01;
constexpr std::size_t kMaxField = 255;  // a length byte's reach

// The caller checks that `i` is inside `bytes`. The cast matters where plain char is signed: 0xFF
// would come out as -1 and never equal kNoAcceptableMethod.
std::uint8_t byteAt(std::string_view bytes, std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); }

std::string hexByte(std::uint8_t b) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  // The high four bits pick the first digit, the low four the second: 91 gives "0x5b".
  return std::string("0x") + kDigits[b >> 4] + kDigits[b & 0x0F];
}

std::string notVersion5(std::uint8_t first) {
  return "socks5: the proxy's answer is not SOCKS version 5 (first byte " + hexByte(first) + ")";
}

// The bytes still missing when `total` make the whole reply.
std::size_t missing(std::string_view bytes, std::size_t total) {
  // More bytes than `total` also give 0; the plain subtraction would wrap around to a huge count.
  return bytes.size() >= total ? 0 : total - bytes.size();
}

// A length byte and the field it counts.
void appendField(std::string& out, std::string_view field) {
  // The cast keeps only the low eight bits, so callers check the size against kMaxField first: a
  // field of 256 bytes would announce a length of 0.
  out.push_back(static_cast<char>(field.size()));
  out.append(field);
}

}  // namespace

std::string socksGreeting(bool withPassword) {
  // The version, a count of one method, and the method: 05 01 02 with a password, 05 01 00
  // without. The braces make a string of exactly these three bytes, so the zero byte stays in it.
  return {kVersion, 0x01, static_cast<char>(withPassword ? kUserPassword : kNoAuthentication)};
}

std::expected<std::string, std::string> socksAuthRequest(const socksCredentials& credentials) {
  auto fits = [](std::string_view s) { return !s.empty() && s.size() <= kMaxField; };
  if (!fits(credentials.User) || !fits(credentials.Password)) {
    return std::unexpected("socks5: the proxy's user name and password must each be 1 to 255 bytes long");
  }
  // The user name "ab" with the password "c" becomes 01 02 61 62 01 63.
  std::string out(1, kAuthVersion);
  appendField(out, credentials.User);
  appendField(out, credentials.Password);
  return out;
}

std::expected<std::string, std::string> socksConnectRequest(const socksDestination& to) {
  using kind = socksDestination::kind;
  const std::size_t size = to.Address.size();
  // For a name only the range of its length is checked here; its characters go to the proxy as
  // they are.
  const bool fits = to.Kind == kind::ipv4   ? size == 4
                    : to.Kind == kind::ipv6 ? size == 16
                                            : size >= 1 && size <= kMaxField;
  if (!fits) {
    return std::unexpected(to.Kind == kind::name ? "socks5: the host name must be 1 to 255 bytes long"
                                                 : "socks5: an address of the wrong length");
  }
  // The values of the enum are the address type bytes themselves. The name "a.b" at port 443
  // becomes 05 01 00 03 03 61 2e 62 01 bb.
  std::string out{kVersion, kConnect, 0x00, static_cast<char>(to.Kind)};
  if (to.Kind == kind::name) {
    // Only a name carries a length byte; the size of an address follows from its type.
    appendField(out, to.Address);
  } else {
    out.append(to.Address);
  }
  // The high byte goes first, by shifts, so that the result does not depend on the machine's byte
  // order.
  out.push_back(static_cast<char>(to.Port >> 8));
  out.push_back(static_cast<char>(to.Port & 0xFF));
  return out;
}

socksProgress readSocksMethod(std::string_view bytes, bool withPassword) {
  if (bytes.empty()) return 2;
  // Checked before the second byte is asked for, so that a peer speaking another protocol is told
  // apart even if it sends a single byte.
  if (byteAt(bytes, 0) != kVersion) return std::unexpected(notVersion5(byteAt(bytes, 0)));
  if (bytes.size() < 2) return 1;
  const std::uint8_t chosen = byteAt(bytes, 1);
  if (chosen == kNoAcceptableMethod) {
    return std::unexpected(
        std::string("socks5: the proxy accepts no offered authentication method (offered: ") +
        (withPassword ? "user name and password" : "no authentication") + ")");
  }
  // The greeting offers a single method, so any other choice is a fault. This includes "no
  // authentication" when a password was offered: the authentication round is not silently skipped.
  if (chosen != (withPassword ? kUserPassword : kNoAuthentication)) {
    return std::unexpected("socks5: the proxy chose the authentication method " + hexByte(chosen) +
                           ", which was not offered");
  }
  return 0;
}

socksProgress readSocksAuthReply(std::string_view bytes) {
  if (bytes.empty()) return 2;
  // This reply counts its version separately from SOCKS itself, so a 5 here is a fault.
  if (byteAt(bytes, 0) != kAuthVersion) {
    return std::unexpected(
        "socks5: the proxy's answer to the user name and password is not of version 1 (first byte " +
        hexByte(byteAt(bytes, 0)) + ")");
  }
  if (bytes.size() < 2) return 1;
  if (byteAt(bytes, 1) != 0) return std::unexpected("socks5: the proxy refused the user name and password");
  return 0;
}

std::string socksReplyWords(std::uint8_t code) {
  // RFC 1928 section 6, in its own words.
  static constexpr std::array<std::string_view, 9> kWords{"succeeded",
                                                          "general SOCKS server failure",
                                                          "connection not allowed by ruleset",
                                                          "network unreachable",
                                                          "host unreachable",
                                                          "connection refused",
                                                          "TTL expired",
                                                          "command not supported",
                                                          "address type not supported"};
  // The code is the index into the table; 9 is the first value past its end and gives "unassigned
  // reply code 0x09".
  if (code < kWords.size()) return std::string(kWords[code]);
  return "unassigned reply code " + hexByte(code);
}

socksProgress readSocksConnectReply(std::string_view bytes) {
  // Five bytes can be asked for before the address type is known, because no reply is shorter than
  // 7 (a name of length 0). For a name the fifth byte is its length, which settles the rest.
  if (bytes.empty()) return 5;  // up to the first byte of the address
  if (byteAt(bytes, 0) != kVersion) return std::unexpected(notVersion5(byteAt(bytes, 0)));
  if (bytes.size() < 2) return missing(bytes, 5);
  // Looked at as soon as two bytes are there, so that a proxy that sends a short refusal and
  // closes still has its reason reported.
  if (byteAt(bytes, 1) != 0)
    return std::unexpected("socks5: connect failed: " + socksReplyWords(byteAt(bytes, 1)));
  if (bytes.size() < 3) return missing(bytes, 5);
  if (byteAt(bytes, 2) != 0)
    return std::unexpected("socks5: malformed reply: reserved byte " + hexByte(byteAt(bytes, 2)));
  if (bytes.size() < 4) return missing(bytes, 5);
  switch (byteAt(bytes, 3)) {
    case static_cast<std::uint8_t>(socksDestination::kind::ipv4):
      // Four bytes of header, the address and the port: 10 in all, so 5 are still missing after
      // the first five.
      return missing(bytes, 4 + 4 + 2);
    case static_cast<std::uint8_t>(socksDestination::kind::ipv6):
      return missing(bytes, 4 + 16 + 2);
    case static_cast<std::uint8_t>(socksDestination::kind::name):
      if (bytes.size() < 5) return 1;
      // With a length byte of 9 the reply takes 4 + 1 + 9 + 2 = 16 bytes, 11 of them still missing
      // after the first five.
      return missing(bytes, 4 + 1 + byteAt(bytes, 4) + 2);
    default:
      return std::unexpected("socks5: malformed reply: address type " + hexByte(byteAt(bytes, 3)));
  }
}

namespace {

// Reads one reply with `read`, never a byte beyond it.
result<void> readReply(channel& c, const std::function<socksProgress(std::string_view)>& read,
                       const deadline& until) {
  std::string bytes;
  for (;;) {
    // The reader starts over on all the bytes after every receive, so it does not matter how the
    // reply is split. A whole IPv4 connect reply gives 5, then 5, then 0.
    auto progress = read(bytes);
    if (!progress) return std::unexpected(failureOf(failureCause::proxyFailure, progress.error()));
    if (*progress == 0) return {};
    const std::size_t at = bytes.size();
    bytes.resize(at + *progress);  // within kSocksReplyLimit: the reader asks for no more
    auto n = c.receive(bytes.data() + at, *progress, until);
    // A failure of the channel, such as a passed deadline, keeps its own cause instead of becoming
    // proxyFailure.
    if (!n) return std::unexpected(n.error());
    if (*n == 0) {
      return std::unexpected(failureOf(failureCause::proxyFailure,
                                       "socks5: the proxy closed the connection before its reply was whole"));
    }
    // Cuts off the part that was not filled. Otherwise the zeros from the first resize would be
    // read as bytes of the reply.
    bytes.resize(at + *n);
  }
}

result<void> sendMessage(channel& c, const std::expected<std::string, std::string>& message,
                         const deadline& until) {
  if (!message) return std::unexpected(failureOf(failureCause::proxyFailure, message.error()));
  return c.sendAll(*message, until);
}

}  // namespace

result<void> socksConnect(channel& c, const socksDestination& to,
                          const std::optional<socksCredentials>& credentials, const deadline& until) {
  // Every message is made before the first is sent, so that one that
  // cannot be made means nothing was sent.
  const bool withPassword = credentials.has_value();
  // Without credentials this holds an empty string, which counts as a success and is not sent.
  auto auth = withPassword ? socksAuthRequest(*credentials) : std::expected<std::string, std::string>();
  auto request = socksConnectRequest(to);
  if (!auth) return std::unexpected(failureOf(failureCause::proxyFailure, auth.error()));
  if (!request) return std::unexpected(failureOf(failureCause::proxyFailure, request.error()));
  if (auto sent = c.sendAll(socksGreeting(withPassword), until); !sent) return sent;
  auto method = [withPassword](std::string_view b) { return readSocksMethod(b, withPassword); };
  // Has to succeed before the credentials go out: it does so only when the proxy has chosen the
  // method that was offered.
  if (auto read = readReply(c, method, until); !read) return read;
  if (withPassword) {
    if (auto sent = sendMessage(c, auth, until); !sent) return sent;
    if (auto read = readReply(c, readSocksAuthReply, until); !read) return read;
  }
  if (auto sent = sendMessage(c, request, until); !sent) return sent;
  // After a failure here or above, the channel may stand in the middle of the handshake, so it
  // cannot serve for a second try.
  return readReply(c, readSocksConnectReply, until);
}

}  // namespace wire
