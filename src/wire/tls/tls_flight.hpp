#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A watch on the bytes a server sends in answer to the client's hello,
// before any of them decrypt, the same on every system: the first record
// must be a TLS handshake or alert record (bytes that are not TLS fail at
// once, not at the handshake's limit), and the certificate message must
// stay within one limit (RFC 5246, 6.2 and 7.4). It reads the records' own
// headers and the handshake messages' headers only, up to the server's
// ChangeCipherSpec, after which the handshake is encrypted.
namespace wire {

// The largest certificate message taken from a server.
constexpr std::size_t kMaxCertificateMessage = std::size_t{100} * 1024;

// The words for the two verdicts against a server's answer.
constexpr std::string_view kNotTls = "server's answer is not TLS";
constexpr std::string_view kCertificateTooLarge = "excessive message size";
constexpr std::string_view kProtocolNotOffered = "bad extension";

class serverFlight {
 public:
  enum class verdict {
    fine,                 // nothing against the bytes so far
    notTls,               // the answer does not begin with a TLS record
    certificateTooLarge,  // the certificate message is over kMaxCertificateMessage
    protocolNotOffered,   // the ServerHello selects an ALPN protocol not offered
  };

  // `offer`: the ALPN protocols the client offered, each after its length.
  explicit serverFlight(std::string_view offer = {}) : Offer(offer) {}

  // Takes the next bytes the server sent; the verdict stays once it is not fine.
  verdict take(std::string_view bytes);
  verdict current() const { return Verdict; }

 private:
  void takeHandshake(std::uint8_t byte);
  void checkServerHello();

  verdict Verdict = verdict::fine;
  bool Encrypted = false;       // the server's ChangeCipherSpec has been seen
  std::size_t Seen = 0;         // bytes taken in all
  std::uint8_t Header[5] = {};  // the current record's header, as it arrives
  std::size_t HeaderSize = 0;
  std::size_t RecordLeft = 0;  // body bytes of the current record still to come
  std::uint8_t MessageHeader[4] = {};
  std::size_t MessageHeaderSize = 0;
  std::size_t MessageLeft = 0;  // body bytes of the current handshake message still to come
  std::string Hello;            // the ServerHello's body, as it arrives
  bool InHello = false;
  std::string_view Offer;
};

}  // namespace wire
