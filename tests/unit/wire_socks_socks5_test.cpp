/*
 * Holds a SOCKS5 client to literal bytes at three levels: building the requests, reading the
 * replies, and socksConnect, which joins both over a channel. A reader is given what has arrived
 * so far and returns how many further bytes to fetch, 0 once the reply is whole, or an error text.
 * Wrapping the readers in one function type lets a single table drive them all. The exchange tests
 * cut a scripted proxy's replies into pieces, then compare what the client wrote and how much it
 * read. Error texts are compared whole, so rewording one in the library breaks a test here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/wire_kit.hpp"
#include "wire/socks/socks5.hpp"

// The SOCKS5 messages byte for byte, the strict reading of the proxy's
// replies whole and byte by byte, and the exchange over a scripted proxy.
namespace {

using namespace std::string_literals;
using wire::socksDestination;
using kind = wire::socksDestination::kind;

using reader = std::function<wire::socksProgress(std::string_view)>;

// The flag says whether a password was offered. With false only method 0x00 is accepted, with true
// only 0x02; the rows named "not offered" check both crossings.
const reader kMethodNoAuth = [](std::string_view b) { return wire::readSocksMethod(b, false); };
const reader kMethodPassword = [](std::string_view b) { return wire::readSocksMethod(b, true); };
const reader kAuth = [](std::string_view b) { return wire::readSocksAuthReply(b); };
const reader kConnect = [](std::string_view b) { return wire::readSocksConnectReply(b); };

TEST(Socks5Messages, BytesAsSent) {
  // The s suffix matters wherever a literal holds a zero byte: a plain C string would end at that
  // byte and the expected value would be one byte short.
  EXPECT_EQ(wire::socksGreeting(false), "\x05\x01\x00"s);
  EXPECT_EQ(wire::socksGreeting(true), "\x05\x01\x02"s);
  EXPECT_EQ(wire::socksAuthRequest({"me", "p@ss"}).value(), "\x01\x02me\x04p@ss"s);
  const std::string longest(255, 'x');
  // 255 is the most a one-byte length field can carry, so the longest user name goes out behind
  // 0xff and must still be accepted.
  EXPECT_EQ(wire::socksAuthRequest({longest, "p"}).value(), "\x01\xff"s + longest + "\x01p");
  struct row {
    socksDestination To;
    std::string Bytes;
  };
  // Ports go out high byte first: 443 is 0x01 0xbb and 8080 is 0x1f 0x90. Only a name carries a
  // length byte, 0x0b for the eleven bytes of api.example. That literal is split after \x0b
  // because the following "a" is a hex digit and would be read as part of the escape.
  const std::vector<row> rows{
      {{kind::ipv4, "\x7f\x00\x00\x01"s, 443}, "\x05\x01\x00\x01\x7f\x00\x00\x01\x01\xbb"s},
      {{kind::ipv6, std::string(15, '\0') + "\x01", 8080},
       "\x05\x01\x00\x04"s + std::string(15, '\0') + "\x01\x1f\x90"},
      {{kind::name, "api.example", 65535},
       "\x05\x01\x00\x03\x0b"
       "api.example\xff\xff"s},
      {{kind::name, std::string(255, 'a'), 1}, "\x05\x01\x00\x03\xff"s + std::string(255, 'a') + "\x00\x01"s},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.To.Address);
    EXPECT_EQ(wire::socksConnectRequest(r.To).value(), r.Bytes);
  }
}

TEST(Socks5Messages, WhatCannotBeSent) {
  // 256 is the first length that no longer fits in one byte; cut to eight bits it would be sent as
  // 0. Together with the empty strings it marks both ends of the range 1 to 255.
  const std::string tooLong(256, 'x');
  for (const wire::socksCredentials& c :
       std::vector<wire::socksCredentials>{{"", "pw"}, {"me", ""}, {tooLong, "pw"}, {"me", tooLong}}) {
    // Only the first four characters go into the trace, which keeps the 256-byte values out of a
    // failure message.
    SCOPED_TRACE(c.User.substr(0, 4) + ":" + c.Password.substr(0, 4));
    EXPECT_EQ(wire::socksAuthRequest(c).error(),
              "socks5: the proxy's user name and password must each be 1 to 255 bytes long");
  }
  for (const socksDestination& to :
       std::vector<socksDestination>{{kind::name, "", 80}, {kind::name, tooLong, 80}}) {
    EXPECT_EQ(wire::socksConnectRequest(to).error(), "socks5: the host name must be 1 to 255 bytes long");
  }
  // The length is checked against the kind: 4 raw bytes for IPv4, 16 for IPv6. The text "1234" has
  // four bytes and is still refused, because it is given as IPv6.
  for (const socksDestination& to :
       std::vector<socksDestination>{{kind::ipv4, "\x01\x02\x03", 80}, {kind::ipv6, "1234", 80}}) {
    EXPECT_EQ(wire::socksConnectRequest(to).error(), "socks5: an address of the wrong length");
  }
}

struct replyRow {
  const char* Name;
  // Points at one of the reader objects at namespace scope, so it stays valid for as long as a
  // table lives.
  const reader* Read;
  std::string Bytes;
};

// Every proper prefix of a whole reply asks for more, never for more than
// the rest of it; the whole reply, and the reply with bytes after it, are
// complete.
TEST(Socks5Replies, WholeRepliesByteByByte) {
  // A connect reply is four bytes, the address and a two-byte port: 10 bytes for IPv4, 22 for
  // IPv6. A name adds its own length byte, which gives 7 bytes for the empty name and 4 + 1 + 255
  // + 2 = 262 for the longest.
  const std::vector<replyRow> rows{
      {"no authentication", &kMethodNoAuth, "\x05\x00"s},
      {"user name and password", &kMethodPassword, "\x05\x02"s},
      {"authenticated", &kAuth, "\x01\x00"s},
      {"bound to IPv4", &kConnect, "\x05\x00\x00\x01\x7f\x00\x00\x01\x1f\x90"s},
      {"bound to IPv6", &kConnect, "\x05\x00\x00\x04"s + std::string(16, '\x01') + "\x00\x50"s},
      {"bound to a name", &kConnect, "\x05\x00\x00\x03\x05proxy\x04\x38"s},
      {"bound to the longest name", &kConnect, "\x05\x00\x00\x03\xff"s + std::string(255, 'n') + "\x00\x50"s},
      {"bound to an empty name", &kConnect, "\x05\x00\x00\x03\x00\x00\x50"s},
  };
  for (const replyRow& r : rows) {
    SCOPED_TRACE(r.Name);
    for (std::size_t n = 0; n < r.Bytes.size(); ++n) {
      SCOPED_TRACE(n);
      auto progress = (*r.Read)(std::string_view(r.Bytes).substr(0, n));
      ASSERT_TRUE(progress.has_value()) << progress.error();
      // Zero would declare an unfinished reply whole, and a number above the rest would make the
      // caller read into the tunnel. After 4 bytes of the IPv4 reply the answer must lie between 1
      // and 6.
      EXPECT_GT(*progress, 0U);
      EXPECT_LE(n + *progress, r.Bytes.size());
    }
    EXPECT_EQ((*r.Read)(r.Bytes), 0U);
    EXPECT_EQ((*r.Read)(r.Bytes + "tunnel bytes"), 0U);
    // The row with the 255-byte name is the one that tests this limit, with its 262 bytes.
    EXPECT_LE(r.Bytes.size(), wire::kSocksReplyLimit);
  }
}

// A faulty reply fails at the first byte that shows the fault, not before.
TEST(Socks5Replies, FaultsAtTheirFirstByte) {
  struct faultRow {
    const char* Name;
    const reader* Read;
    std::string Bytes;  // the last byte shows the fault
    std::string Words;
  };
  // The bytes 0x05 0xff appear twice with different words, since the error names the method that
  // the client had offered.
  const std::vector<faultRow> rows{
      {"HTTP answer", &kMethodNoAuth, "H",
       "socks5: the proxy's answer is not SOCKS version 5 (first byte 0x48)"},
      {"SOCKS4 answer", &kConnect, "\x00"s,
       "socks5: the proxy's answer is not SOCKS version 5 (first byte 0x00)"},
      {"nothing acceptable", &kMethodNoAuth, "\x05\xff"s,
       "socks5: the proxy accepts no offered authentication method (offered: no authentication)"},
      {"nothing acceptable with a password", &kMethodPassword, "\x05\xff"s,
       "socks5: the proxy accepts no offered authentication method (offered: user name and password)"},
      {"not offered", &kMethodNoAuth, "\x05\x02"s,
       "socks5: the proxy chose the authentication method 0x02, which was not offered"},
      {"not offered either", &kMethodPassword, "\x05\x00"s,
       "socks5: the proxy chose the authentication method 0x00, which was not offered"},
      {"auth of version 5", &kAuth, "\x05"s,
       "socks5: the proxy's answer to the user name and password is not of version 1 (first byte 0x05)"},
      {"auth refused", &kAuth, "\x01\x01"s, "socks5: the proxy refused the user name and password"},
      {"auth refused otherwise", &kAuth, "\x01\xff"s, "socks5: the proxy refused the user name and password"},
      {"reserved byte", &kConnect, "\x05\x00\x01"s, "socks5: malformed reply: reserved byte 0x01"},
      {"address type 0", &kConnect, "\x05\x00\x00\x00"s, "socks5: malformed reply: address type 0x00"},
      {"address type 2", &kConnect, "\x05\x00\x00\x02"s, "socks5: malformed reply: address type 0x02"},
      {"address type 5", &kConnect, "\x05\x00\x00\x05"s, "socks5: malformed reply: address type 0x05"},
  };
  for (const faultRow& r : rows) {
    SCOPED_TRACE(r.Name);
    for (std::size_t n = 0; n + 1 < r.Bytes.size(); ++n) {
      EXPECT_TRUE((*r.Read)(std::string_view(r.Bytes).substr(0, n)).has_value()) << n;
    }
    EXPECT_EQ((*r.Read)(r.Bytes).error(), r.Words);
  }
}

TEST(Socks5Replies, ReplyCodesInTheirOwnWords) {
  const std::vector<std::pair<int, std::string>> rows{
      {1, "general SOCKS server failure"},
      {2, "connection not allowed by ruleset"},
      {3, "network unreachable"},
      {4, "host unreachable"},
      {5, "connection refused"},
      {6, "TTL expired"},
      {7, "command not supported"},
      {8, "address type not supported"},
      {9, "unassigned reply code 0x09"},
      {0x80, "unassigned reply code 0x80"},
      {0xff, "unassigned reply code 0xff"},
  };
  for (const auto& [code, words] : rows) {
    SCOPED_TRACE(code);
    // The cast is needed because an int variable inside braces may not narrow to char.
    const std::string reply{'\x05', static_cast<char>(code)};
    EXPECT_TRUE(kConnect(reply.substr(0, 1)).has_value());
    // Two bytes are enough for this error: the code is judged before the reserved byte and the
    // address have arrived.
    EXPECT_EQ(kConnect(reply).error(), "socks5: connect failed: " + words);
  }
}

// The proxy's side: `script` in pieces of at most `piece` bytes, then the
// end of the stream.
wirekit::scriptedChannel scriptedProxy(std::string script, std::size_t piece) {
  wirekit::scriptedChannel proxy({std::move(script)}, piece);
  proxy.Address = "127.0.0.1:1080";
  return proxy;
}

// A successful connect reply of 12 bytes, bound to the name "proxy" and port 0x0438, which is
// 1080.
const std::string kBound = "\x05\x00\x00\x03\x05proxy\x04\x38"s;

TEST(Socks5Connect, ReadsEachReplyExactlyInAnyPieces) {
  const socksDestination to{kind::name, "api.example", 443};
  const std::string request =
      "\x05\x01\x00\x03\x0b"
      "api.example\x01\xbb"s;
  struct row {
    const char* Name;
    std::optional<wire::socksCredentials> Credentials;
    std::string Replies;
    std::string Written;
  };
  const std::vector<row> rows{
      {"without authentication", std::nullopt, "\x05\x00"s + kBound, "\x05\x01\x00"s + request},
      {"with a password", wire::socksCredentials{"me", "pw"}, "\x05\x02\x01\x00"s + kBound,
       "\x05\x01\x02\x01\x02me\x02pw"s + request},
  };
  for (const row& r : rows) {
    // Pieces of 1 byte force the client to collect every reply over several reads. Pieces of 4096
    // never hold it back, so a read that asks for too much would run into the tunnel bytes.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}}) {
      SCOPED_TRACE(std::string(r.Name) + ", pieces of " + std::to_string(piece));
      wirekit::scriptedChannel proxy = scriptedProxy(r.Replies + "TLS hello from the server", piece);
      auto done = wire::socksConnect(proxy, to, r.Credentials, std::nullopt);
      ASSERT_TRUE(done.has_value()) << done.error().Detail;
      EXPECT_EQ(proxy.written(), r.Written);
      // Not one byte of the tunnel was taken.
      EXPECT_EQ(proxy.Total, r.Replies.size());
    }
  }
}

TEST(Socks5Connect, FailuresAndWhatWasSentBeforeThem) {
  const socksDestination to{kind::ipv4, "\xc0\x00\x02\x07"s, 80};
  struct row {
    const char* Name;
    std::optional<wire::socksCredentials> Credentials;
    std::string Replies;
    std::string Written;
    std::string Detail;
  };
  // Written shows how far the exchange came. Credentials of a bad length are refused before the
  // greeting, so nothing is sent; a refused password stops the client before its connect request.
  const std::vector<row> rows{
      {"credentials too long", wire::socksCredentials{"me", std::string(256, 'p')}, "", "",
       "socks5: the proxy's user name and password must each be 1 to 255 bytes long"},
      {"ends before the method", std::nullopt, "\x05"s, "\x05\x01\x00"s,
       "socks5: the proxy closed the connection before its reply was whole"},
      {"password refused", wire::socksCredentials{"me", "pw"}, "\x05\x02\x01\x01"s,
       "\x05\x01\x02\x01\x02me\x02pw"s, "socks5: the proxy refused the user name and password"},
      {"host unreachable", std::nullopt, "\x05\x00\x05\x04"s,
       "\x05\x01\x00\x05\x01\x00\x01\xc0\x00\x02\x07\x00\x50"s, "socks5: connect failed: host unreachable"},
      {"ends inside the connect reply", std::nullopt, "\x05\x00\x05\x00\x00\x01\x7f"s,
       "\x05\x01\x00\x05\x01\x00\x01\xc0\x00\x02\x07\x00\x50"s,
       "socks5: the proxy closed the connection before its reply was whole"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    wirekit::scriptedChannel proxy = scriptedProxy(r.Replies, 1);
    auto done = wire::socksConnect(proxy, to, r.Credentials, std::nullopt);
    ASSERT_FALSE(done.has_value());
    // The cause is the same for all rows, even for credentials refused on the client's own side;
    // only Detail tells them apart.
    EXPECT_EQ(done.error().Cause, wire::failureCause::proxyFailure);
    EXPECT_EQ(done.error().Detail, r.Detail);
    EXPECT_EQ(proxy.written(), r.Written);
    EXPECT_EQ(wire::describeFailure(done.error()), "proxy: " + r.Detail);
  }
}

}  // namespace
