/*
 * Walks the server's bytes one at a time through two nested layers, record headers and the
 * handshake messages inside the records; counters and half-read headers outlive each call, so
 * input may be split anywhere.
 */
#include "wire/tls_flight.hpp"

namespace wire {
namespace {

constexpr std::uint8_t kChangeCipherSpec = 20;
constexpr std::uint8_t kAlert = 21;
constexpr std::uint8_t kHandshake = 22;
constexpr std::uint8_t kCertificate = 11;

}  // namespace

serverFlight::verdict serverFlight::take(std::string_view bytes) {
  for (const char c : bytes) {
    // The first bad verdict sticks; after ChangeCipherSpec the records are encrypted, so nothing
    // more is parsed.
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
      // Big-endian: 0x01 0x02 gives 258 body bytes; after a zero length the next byte starts a new
      // header.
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
  // Counted apart from RecordLeft, so a message may span records.
  if (MessageLeft > 0) {
    --MessageLeft;
    return;
  }
  MessageHeader[MessageHeaderSize++] = byte;
  if (MessageHeaderSize < 4) return;
  MessageHeaderSize = 0;
  MessageLeft =
      (std::size_t{MessageHeader[1]} << 16) | (std::size_t{MessageHeader[2]} << 8) | MessageHeader[3];
  // Judged by the declared length, before the body arrives.
  if (MessageHeader[0] == kCertificate && MessageLeft > kMaxCertificateMessage)
    Verdict = verdict::certificateTooLarge;
}

}  // namespace wire
