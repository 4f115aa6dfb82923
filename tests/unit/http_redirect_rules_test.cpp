#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/redirect_rules.hpp"

namespace {

uri::url mustParse(const std::string& raw) {
  auto u = uri::parseURL(raw);
  EXPECT_TRUE(u.has_value()) << raw;
  return u ? *u : uri::url{};
}

TEST(RedirectRules, WhichResponsesAreFollowed) {
  struct row {
    int Status;
    std::string Location;
    bool Follows;
  };
  const std::vector<row> rows = {
      {301, "/x", true},  {302, "/x", true},  {303, "/x", true},  {307, "/x", true},
      {308, "/x", true},  {302, "", false},   {300, "/x", false}, {304, "/x", false},
      {305, "/x", false}, {306, "/x", false}, {200, "/x", false}, {201, "/x", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.Status) + " " + r.Location);
    EXPECT_EQ(http::followsRedirect(r.Status, r.Location), r.Follows);
  }
}

TEST(RedirectRules, LimitIsTenRequests) {
  EXPECT_FALSE(http::redirectLimitReached(1));
  EXPECT_FALSE(http::redirectLimitReached(9));
  EXPECT_TRUE(http::redirectLimitReached(10));
}

TEST(RedirectRules, MethodAndBodyPerStatus) {
  const http::hopRequest post{"POST", true, true};
  const http::hopRequest get{"GET", false, false};
  struct row {
    int Status;
    http::hopRequest Previous, Want;
  };
  const std::vector<row> rows = {
      {301, post, get},
      {302, post, get},
      {303, post, get},
      {307, post, post},
      {308, post, post},
      // once a GET, always a GET: a later 307 or 308 repeats it without body
      {307, get, get},
      {308, get, get},
      {303, get, get},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.Status) + " after " + r.Previous.Method);
    auto next = http::nextHopRequest(r.Status, r.Previous);
    EXPECT_EQ(next.Method, r.Want.Method);
    EXPECT_EQ(next.SendsBody, r.Want.SendsBody);
    EXPECT_EQ(next.SendsContentHeaders, r.Want.SendsContentHeaders);
  }
}

TEST(RedirectRules, SecretHeadersOnlyToTheFirstHostAndItsSubdomains) {
  struct row {
    std::string First, Hop;
    bool Carry;
    std::string Previous = {};  // the request that got the redirect; the first when empty
  };
  const std::vector<row> rows = {
      {"http://api.example/x", "http://api.example/y", true},
      // from https to plain http the token would travel in the clear
      {"https://api.example/x", "http://api.example/y", false},
      {"https://api.example/x", "http://api.example/y", false, "https://v2.api.example/z"},
      {"http://api.example/x", "http://api.example/y", true, "http://v2.api.example/z"},
      {"http://api.example/x", "https://api.example/y", true, "http://api.example/z"},
      // an address has no subdomains: "evil.127.0.0.1" is a name that can point anywhere
      {"http://127.0.0.1:8080/x", "http://evil.127.0.0.1:8080/y", false},
      // names compare in their ASCII form: full-width letters are the same name
      {"http://localhost/x",
       "http://\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C"
       "host/y",
       true},
      {"http://api.example/x", "https://api.example:8443/y", true},  // port and scheme do not count
      {"http://api.example/x", "http://v2.api.example/y", true},
      {"http://api.example/x", "http://a.b.api.example/y", true},
      {"http://api.example/x", "http://API.example/y", false},  // letter case counts
      {"http://api.example/x", "http://myapi.example/y", false},
      {"http://api.example/x", "http://example/y", false},
      {"http://v2.api.example/x", "http://api.example/y", false},
      {"http://api.example/x", "http://api.example.evil/y", false},
      {"http://u:p@api.example/x", "http://api.example/y", true},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:9090/y", true},
      {"http://127.0.0.1:8080/x", "http://127.0.0.2:8080/y", false},
      {"http://[::1]:8080/x", "http://[::1]:9/y", true},
      {"http://[::1]:8080/x", "http://[::2]:8080/y", false},
      // an address is no name under another, whatever its zone is called
      {"http://localhost/x", "http://[fe80::1%25.localhost]/y", false},
      {"http://localhost/x", "http://[fe80::1%25x.localhost%5D]/y", false},
      {"http://b\xC3\xBC"
       "cher.example/x",
       "http://xn--bcher-kva.example/y", true},
      {"http://xn--bcher-kva.example/x",
       "http://v2.b\xC3\xBC"
       "cher.example/y",
       true},
      {"http://b\xC3\xBC"
       "cher.example/x",
       "http://buecher.example/y", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.First + " .. " + r.Previous + " -> " + r.Hop);
    const uri::url first = mustParse(r.First);
    const uri::url previous = r.Previous.empty() ? first : mustParse(r.Previous);
    EXPECT_EQ(http::mayCarrySecretHeaders(first, previous, mustParse(r.Hop)), r.Carry);
  }
}

TEST(RedirectRules, Referer) {
  struct row {
    std::string Previous, Next;
    std::optional<std::string> Want;
  };
  const std::vector<row> rows = {
      {"http://h:1/api/triggers", "http://h:1/next", "http://h:1/api/triggers"},
      {"http://alice:pw@h/api/triggers?x=1", "http://h/next", "http://h/api/triggers?x=1"},
      {"http://alice@h/p#frag", "http://other/next", "http://h/p"},
      {"https://h/p", "https://other/next", "https://h/p"},
      {"http://h/p", "https://h/next", "http://h/p"},
      {"https://h/p", "http://h/next", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Previous + " -> " + r.Next);
    EXPECT_EQ(http::refererFor(mustParse(r.Previous), mustParse(r.Next)), r.Want);
  }
}

}  // namespace
