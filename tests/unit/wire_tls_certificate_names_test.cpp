/*
 * Feeds tables of inputs through four functions that judge certificate names: host against
 * pattern, name against constraint base, address against constraint range, and whether a common
 * name is treated as a host. Each row pairs its inputs with the expected boolean, and the loops
 * trace the inputs or the row's index so that a failure points at its row. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wire/tls/certificate_names.hpp"

// The Windows program's rules for the names of a server's certificate.
namespace {

TEST(CertificateNames, HostAgainstADnsName) {
  struct row {
    std::string Host, Pattern;
    bool Matches;
  };
  // Case and one trailing dot make no difference on either side. A wildcard has to be the whole
  // leftmost label, stands for exactly one label and needs at least two labels after it:
  // "*.example.test" takes "api.example.test" but neither "example.test" nor "a.b.example.test".
  // An empty pattern matches nothing, not even an empty host.
  const row rows[] = {
      {"api.localhost", "api.localhost", true},
      {"api.localhost", "API.LOCALHOST", true},
      {"localhost", "localhost.", true},
      {"localhost.", "localhost", true},
      {"localhost.", "localhost.", true},
      {"api.localhost", "localhost", false},
      {"api.example.test", "*.example.test", true},
      {"API.example.test.", "*.Example.Test.", true},
      {"example.test", "*.example.test", false},
      {"a.b.example.test", "*.example.test", false},
      {"api.localhost", "*.localhost", false},  // one label after the wildcard
      {"api.localhost", "*.localhost.", false},
      {"localhost", "*", false},
      {"a.b.test", "*.*.test", false},
      {"api.example.test", "a*.example.test", false},
      {"api.example.test", "api.*.test", false},
      {"api.example.test", "*api.example.test", false},
      {".example.test", "*.example.test", false},
      {"api.localhost", "api..localhost", false},
      {"api.localhost", "", false},
      {"", "", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Host + " / " + r.Pattern);
    EXPECT_EQ(wire::certificateNameMatches(r.Host, r.Pattern), r.Matches);
  }
}

TEST(CertificateNames, DnsNameConstraints) {
  struct row {
    std::string Name, Base;
    bool Inside;
  };
  // A base covers itself and the names below it, compared at label boundaries, so "myexample.test"
  // is outside "example.test" although the text ends the same way. A leading dot in the base
  // leaves out the base name itself, and an empty base covers any name.
  const row rows[] = {
      {"example.test", "example.test", true},      {"api.example.test", "example.test", true},
      {"API.Example.Test.", "example.test", true}, {"myexample.test", "example.test", false},
      {"api.localhost", "example.test", false},    {"example.test", ".example.test", false},
      {"api.example.test", ".example.test", true}, {"*.example.test", "example.test", true},
      {"api.localhost", "api.localhost", true},    {"v1.api.localhost", "api.localhost", true},
      {"localhost", "api.localhost", false},       {"anything.at.all", "", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name + " / " + r.Base);
    EXPECT_EQ(wire::insideNameSubtree(r.Name, r.Base), r.Inside);
  }
}

TEST(CertificateNames, AddressConstraints) {
  using bytes = std::vector<std::uint8_t>;
  struct row {
    bytes Address, Range;
    bool Inside;
  };
  const row rows[] = {
      {{127, 0, 0, 1}, {127, 0, 0, 0, 255, 0, 0, 0}, true},
      {{128, 0, 0, 1}, {127, 0, 0, 0, 255, 0, 0, 0}, false},
      {{10, 1, 2, 3}, {10, 1, 2, 3, 255, 255, 255, 255}, true},
      {{10, 1, 2, 4}, {10, 1, 2, 3, 255, 255, 255, 255}, false},
      {{10, 1, 2, 3}, {0, 0, 0, 0, 0, 0, 0, 0}, true},
      {{10, 1, 2, 3}, bytes(32, 0), false},  // an IPv6 range says nothing of an IPv4 address
      {bytes(15, 0), {}, false},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(wire::insideAddressSubtree(rows[i].Address, rows[i].Range), rows[i].Inside);
  }
  bytes loopback6(16, 0);
  loopback6[15] = 1;
  bytes range6 = loopback6;
  // Sixteen 0xff bytes make a mask that compares each bit, so the range holds the single address
  // ::1.
  range6.insert(range6.end(), 16, 0xff);
  EXPECT_TRUE(wire::insideAddressSubtree(loopback6, range6));
  // Byte 15 is the last of the network half, not of the mask: the range now holds just ::2.
  range6[15] = 2;
  EXPECT_FALSE(wire::insideAddressSubtree(loopback6, range6));
}

TEST(CertificateNames, CommonNamesHeldToConstraints) {
  // A dotted name or address is held to the constraints; a single label, a name with spaces and an
  // empty name are not.
  const std::pair<std::string, bool> rows[] = {
      {"api.localhost", true}, {"API.Example.Test", true}, {"localhost", false},
      {"127.0.0.1", true},     {"Orvanta Test CA", false}, {"", false},
  };
  for (const auto& [cn, held] : rows) {
    SCOPED_TRACE(cn);
    EXPECT_EQ(wire::commonNameLooksLikeHost(cn), held);
  }
}

}  // namespace
