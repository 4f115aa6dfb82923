#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/url_host.hpp"
#include "wire/host.hpp"
#include "wire/tcp/resolver.hpp"

// The host value as the client reads it from a URL, and what each user
// below the client takes from it: the resolver's query, the text messages
// and the CONNECT name, the bytes a certificate and SOCKS carry.
namespace {

std::string hex(const std::string& bytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

TEST(WireHost, ReadOnceFromTheURL) {
  using kind = wire::wireHost::kind;
  struct row {
    std::string Written;  // the host as the URL writes it
    kind Kind;
    std::string Text;     // text(): messages, the CONNECT request
    std::string Numeric;  // what the resolver is asked
    bool AskedNumeric;
    std::string Bytes;  // addressBytes(), in hex
  };
  const std::vector<row> rows{
      {"api.example", kind::name, "api.example", "api.example", false, ""},
      {"api.example.", kind::name, "api.example.", "api.example.", false, ""},
      {"API.Localhost", kind::name, "API.Localhost", "localhost", false, ""},
      {"127.0.0.1", kind::ipv4, "127.0.0.1", "127.0.0.1", true, "7f000001"},
      {"[::1]", kind::ipv6, "[::1]", "::1", true, "00000000000000000000000000000001"},
      {"[::ffff:127.0.0.1]", kind::ipv6, "[::ffff:127.0.0.1]", "::ffff:127.0.0.1", true,
       "00000000000000000000ffff7f000001"},
      {"[fe80::1%25eth0]", kind::ipv6, "[fe80::1%25eth0]", "fe80::1%eth0", true,
       "fe800000000000000000000000000001"},
      {"[FE80::1%25Eth0.1]", kind::ipv6, "[FE80::1%25Eth0.1]", "FE80::1%Eth0.1", true,
       "fe800000000000000000000000000001"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Written);
    const wire::wireHost host = support::urlHost(r.Written, "0443");
    EXPECT_EQ(host.Kind, r.Kind);
    EXPECT_EQ(host.text(), r.Text);
    EXPECT_EQ(host.authority(), r.Text + ":0443");
    EXPECT_EQ(host.portNumber(), 443);
    const wire::hostQuery query = wire::queryFor(host);
    EXPECT_EQ(query.Name, r.Numeric);
    EXPECT_EQ(query.Numeric, r.AskedNumeric);
    EXPECT_EQ(hex(host.addressBytes()), r.Bytes);
  }
}

TEST(WireHost, RefusesWhatNoConnectionCanUse) {
  for (const auto& [ascii, port] :
       std::vector<std::pair<std::string, std::string>>{{"api.example", "65536"},
                                                        {"api.example", "99999"},
                                                        {"1::2::3", "443"},
                                                        {"127.0.0.1%eth0", "443"}}) {
    SCOPED_TRACE(ascii + " " + port);
    EXPECT_FALSE(wire::hostOf(ascii, port).has_value());
  }
  EXPECT_TRUE(wire::hostOf("api.example", "065535").has_value());
}

}  // namespace
