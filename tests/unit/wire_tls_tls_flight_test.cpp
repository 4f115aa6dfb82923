/*
 * Builds TLS records and handshake messages by hand and feeds them to wire::serverFlight, which
 * returns a verdict after each piece it takes. The helpers nest: message() or serverHello() makes
 * a handshake message, records() cuts a run of them into handshake records, and record() adds the
 * record header. The verdict tests feed the same content in one call and one byte at a time, since
 * the result must not depend on how the bytes arrive. A last test checks the wording for fatal
 * alert numbers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wire/tls/tls_alerts.hpp"
#include "wire/tls/tls_flight.hpp"

// The watch on a server's answer to the hello that both programs share, fed
// whole and byte by byte.
namespace {

using verdict = wire::serverFlight::verdict;

std::string record(std::uint8_t type, const std::string& body) {
  // The header is five bytes: type, version 3.3 and a big-endian 16-bit length. A body of 16384
  // bytes gets the length bytes 0x40 0x00; a body above 65535 would not fit.
  std::string out{static_cast<char>(type), '\x03', '\x03', static_cast<char>(body.size() >> 8),
                  static_cast<char>(body.size() & 0xff)};
  return out + body;
}

std::string message(std::uint8_t type, std::size_t size) {
  // The handshake header is four bytes, the type and a 24-bit length, so message(2, 70) is 74
  // bytes long. The body is filler, which will do where only type and length matter.
  std::string out{static_cast<char>(type), static_cast<char>(size >> 16),
                  static_cast<char>((size >> 8) & 0xff), static_cast<char>(size & 0xff)};
  return out + std::string(size, 'c');
}

// `flight` split into records of at most `most` bytes of body.
std::string records(const std::string& flight, std::size_t most) {
  std::string out;
  // The last record takes what is left, and an empty flight gives no record at all. `most` must be
  // above zero, or the loop would not advance.
  for (std::size_t at = 0; at < flight.size(); at += most) out += record(22, flight.substr(at, most));
  return out;
}

verdict whole(const std::string& bytes) { return wire::serverFlight().take(bytes); }

verdict byteByByte(const std::string& bytes) {
  wire::serverFlight flight;
  verdict v = verdict::fine;
  // Only the verdict after the last byte is returned, so an earlier refusal shows up here only
  // because the flight keeps it. The view points at the loop's own char and is good for that one
  // call.
  for (char c : bytes) v = flight.take(std::string_view(&c, 1));
  return v;
}

TEST(ServerFlight, Verdicts) {
  // Taken from the code under test, so the rows at the limit and one byte over it move along when
  // the limit changes.
  const std::size_t limit = wire::kMaxCertificateMessage;
  const std::string hello = message(2, 70);
  struct row {
    std::string Case;
    std::string Bytes;
    verdict Verdict;
  };
  const std::vector<row> rows{
      {"hello, certificate at the limit, done", records(hello + message(11, limit) + message(14, 0), 16384),
       verdict::fine},
      {"certificate one byte over the limit", records(hello + message(11, limit + 1), 16384),
       verdict::certificateTooLarge},
      // Records of one byte (six bytes each): the hello's 74, then the
      // certificate's header of 4.
      {"certificate header not whole yet, in records of one byte",
       records(hello + message(11, limit + 1), 1).substr(0, 6 * (74 + 3)), verdict::fine},
      {"certificate over the limit, in records of one byte",
       records(hello + message(11, limit + 1), 1).substr(0, 6 * (74 + 4)), verdict::certificateTooLarge},
      {"certificate header split across records", records(hello + message(11, limit + 1), 71).substr(0, 400),
       verdict::certificateTooLarge},
      {"a large message of another type", records(hello + message(12, limit + 10), 16384), verdict::fine},
      {"an alert first", record(21, "\x02\x28"), verdict::fine},
      {"an SSH banner", "SSH-2.0-OpenSSH_9.2\r\n", verdict::notTls},
      {"plain HTTP", "HTTP/1.1 400 Bad Request\r\n", verdict::notTls},
      {"application data first", record(23, "abcd"), verdict::notTls},
      {"another protocol version", std::string("\x16\x09\x01\x00\x00", 5), verdict::notTls},
      {"nothing yet", "", verdict::fine},
      {"the first byte of a handshake record", "\x16", verdict::fine},
      // After the server's ChangeCipherSpec the handshake is encrypted: its
      // bytes say nothing.
      {"after ChangeCipherSpec",
       records(hello, 16384) + record(20, "\x01") + record(22, message(11, limit + 5)), verdict::fine},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Case);
    EXPECT_EQ(whole(r.Bytes), r.Verdict);
    EXPECT_EQ(byteByByte(r.Bytes), r.Verdict);
  }
}

// A ServerHello whose extensions are `extensions`.
std::string serverHello(const std::string& extensions) {
  // The fixed part is 38 bytes: version 2, random 32, an empty session id 1, cipher suite 2,
  // compression 1. The explicit lengths keep the zero bytes, at which a plain C string would end.
  std::string body = std::string("\x03\x03", 2) + std::string(32, 'r') + std::string("\x00", 1) +
                     std::string("\xc0\x2f\x00", 3);
  body += static_cast<char>(extensions.size() >> 8);
  body += static_cast<char>(extensions.size() & 0xff);
  body += extensions;
  // The top byte of the 24-bit length is fixed at zero, so the body has to stay below 65536 bytes.
  std::string out{'\x02', '\0', static_cast<char>(body.size() >> 8), static_cast<char>(body.size() & 0xff)};
  return out + body;
}

std::string alpnExtension(const std::string& protocol) {
  // Three nested lengths. For "h2" the list is 02 'h' '2', the data 00 03 and the list, and the
  // extension 00 10 00 05 and the data. The upper length bytes are fixed at zero, so this works
  // for short protocol names only.
  std::string list = static_cast<char>(protocol.size()) + protocol;
  std::string data = std::string{'\0', static_cast<char>(list.size())} + list;
  return std::string{'\0', '\x10', '\0', static_cast<char>(data.size())} + data;
}

TEST(ServerFlight, AlpnAnswerMustBeOffered) {
  // The client's offer in wire form, each name after its length byte: 1 + 2 + 1 + 8 = 12 bytes.
  const std::string offer("\x02h2\x08http/1.1", 12);
  // Type ff01, length 1 and one zero byte: an extension that must be stepped over to reach the
  // ALPN answer behind it.
  const std::string renegotiationInfo("\xff\x01\x00\x01\x00", 5);
  struct row {
    std::string Case;
    std::string Extensions;
    verdict Verdict;
  };
  const std::vector<row> rows{
      {"h2", alpnExtension("h2"), verdict::fine},
      {"http/1.1 after another extension", renegotiationInfo + alpnExtension("http/1.1"), verdict::fine},
      {"no ALPN answer", renegotiationInfo, verdict::fine},
      {"spdy/3", alpnExtension("spdy/3"), verdict::protocolNotOffered},
      {"h2c", renegotiationInfo + alpnExtension("h2c"), verdict::protocolNotOffered},
      {"http/1.0", alpnExtension("http/1.0"), verdict::protocolNotOffered},
      {"a prefix of an offered one", alpnExtension("http/1"), verdict::protocolNotOffered},
      {"an empty protocol", alpnExtension(""), verdict::protocolNotOffered},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Case);
    const std::string bytes = records(serverHello(r.Extensions), 16384);
    EXPECT_EQ(wire::serverFlight(offer).take(bytes), r.Verdict);
    // A second flight is needed because the first has already reached its verdict. Records of
    // three bytes also split the extension's fields across record headers.
    wire::serverFlight flight(offer);
    verdict v = verdict::fine;
    for (char c : records(serverHello(r.Extensions), 3)) v = flight.take(std::string_view(&c, 1));
    EXPECT_EQ(v, r.Verdict);
  }
}

TEST(ServerFlight, AVerdictStays) {
  wire::serverFlight flight;
  // Three bytes are enough to refuse the stream. The well-formed record that follows must not
  // change the verdict, and current() reports it without taking more bytes.
  EXPECT_EQ(flight.take("SSH"), verdict::notTls);
  EXPECT_EQ(flight.take(record(22, message(2, 4))), verdict::notTls);
  EXPECT_EQ(flight.current(), verdict::notTls);
}

TEST(TlsAlerts, Names) {
  EXPECT_EQ(wire::fatalAlertWords(80), "server sent fatal alert internal_error");
  EXPECT_EQ(wire::fatalAlertWords(40), "server sent fatal alert handshake_failure");
  EXPECT_EQ(wire::fatalAlertWords(120), "server sent fatal alert no_application_protocol");
  // A number without a name in the table is shown as the number itself.
  EXPECT_EQ(wire::fatalAlertWords(255), "server sent fatal alert 255");
}

}  // namespace
