#include "wire/tls/tls_flight.hpp"

#include <algorithm>

namespace wire {
namespace {

constexpr std::uint8_t kChangeCipherSpec = 20;
constexpr std::uint8_t kAlert = 21;
constexpr std::uint8_t kHandshake = 22;
constexpr std::uint8_t kServerHello = 2;
constexpr std::uint8_t kCertificate = 11;
constexpr std::uint16_t kAlpnExtension = 16;
// A ServerHello is far smaller (its extensions are few and short); one
// larger than this is not read for its ALPN answer.
constexpr std::size_t kMostHello = 4096;

// Reads big-endian numbers and byte strings from a message, failing once
// past its end.
struct cursor {
  std::string_view Rest;
  bool Failed = false;

  std::size_t number(std::size_t octets) {
    if (Rest.size() < octets) {
      Failed = true;
      return 0;
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i < octets; ++i) n = (n << 8) | static_cast<std::uint8_t>(Rest[i]);
    Rest.remove_prefix(octets);
    return n;
  }
  std::string_view bytes(std::size_t size) {
    if (Rest.size() < size) {
      Failed = true;
      return {};
    }
    const std::string_view out = Rest.substr(0, size);
    Rest.remove_prefix(size);
    return out;
  }
};

// True when `protocol` is one of the length-prefixed protocols of `offer`.
bool offered(std::string_view offer, std::string_view protocol) {
  while (!offer.empty()) {
    const std::size_t n = static_cast<std::uint8_t>(offer[0]);
    if (offer.substr(1, n) == protocol) return true;
    offer.remove_prefix(std::min(offer.size(), n + 1));
  }
  return false;
}

}  // namespace

serverFlight::verdict serverFlight::take(std::string_view bytes) {
  for (const char c : bytes) {
    if (Verdict != verdict::fine || Encrypted) return Verdict;
    const auto byte = static_cast<std::uint8_t>(c);
    ++Seen;
    if (RecordLeft == 0) {
      Header[HeaderSize++] = byte;
      // The first record: a handshake or an alert, of a TLS version (3.x).
      if (Seen == 1 && byte != kHandshake && byte != kAlert) Verdict = verdict::notTls;
      if (Seen == 2 && byte != 3) Verdict = verdict::notTls;
      if (HeaderSize < 5) continue;
      HeaderSize = 0;
      RecordLeft = (std::size_t{Header[3]} << 8) | Header[4];
      if (Header[0] == kChangeCipherSpec) Encrypted = true;
      continue;
    }
    --RecordLeft;
    if (Header[0] == kHandshake) takeHandshake(byte);
  }
  return Verdict;
}

void serverFlight::takeHandshake(std::uint8_t byte) {
  if (MessageLeft > 0) {
    --MessageLeft;
    if (InHello) Hello.push_back(static_cast<char>(byte));
    if (InHello && MessageLeft == 0) {
      InHello = false;
      checkServerHello();
    }
    return;
  }
  MessageHeader[MessageHeaderSize++] = byte;
  if (MessageHeaderSize < 4) return;
  MessageHeaderSize = 0;
  MessageLeft =
      (std::size_t{MessageHeader[1]} << 16) | (std::size_t{MessageHeader[2]} << 8) | MessageHeader[3];
  if (MessageHeader[0] == kCertificate && MessageLeft > kMaxCertificateMessage)
    Verdict = verdict::certificateTooLarge;
  InHello = MessageHeader[0] == kServerHello && MessageLeft > 0 && MessageLeft <= kMostHello;
}

// The ServerHello (RFC 5246, 7.4.1.3): version, random, session id, cipher
// suite, compression, then the extensions; ALPN's (RFC 7301, 3.1) holds one
// protocol, which must be one of the offer.
void serverFlight::checkServerHello() {
  cursor c{Hello};
  (void)c.bytes(2 + 32);
  (void)c.bytes(c.number(1));
  (void)c.bytes(2 + 1);
  cursor extensions{c.bytes(c.number(2))};
  while (!c.Failed && !extensions.Failed && !extensions.Rest.empty()) {
    const std::size_t type = extensions.number(2);
    cursor body{extensions.bytes(extensions.number(2))};
    if (extensions.Failed || type != kAlpnExtension) continue;
    cursor list{body.bytes(body.number(2))};
    const std::string_view protocol = list.bytes(list.number(1));
    if (!list.Failed && !offered(Offer, protocol)) Verdict = verdict::protocolNotOffered;
  }
  Hello.clear();
}

}  // namespace wire
