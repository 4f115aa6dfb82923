#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "http/proxy.hpp"

namespace {

using environment = std::map<std::string, std::string>;

http::envLookup lookupIn(const environment& env) {
  return [&env](const std::string& name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
}

// The chosen proxy as text, "direct" for none, or the error message.
std::string choose(const std::string& target, const environment& env) {
  auto u = uri::parseURL(target);
  if (!u) return "bad target: " + u.error().message();
  auto proxy = http::selectProxy(*u, lookupIn(env));
  if (!proxy) return "error: " + proxy.error().message();
  return proxy->has_value() ? (*proxy)->toString() : "direct";
}

struct row {
  std::string Name;
  std::string Target;
  environment Env;
  std::string Want;
};

TEST(Proxy, ChoosesTheVariableByScheme) {
  const std::vector<row> rows = {
      {"none set", "http://api.example/x", {}, "direct"},
      {"http upper", "http://api.example/x", {{"HTTP_PROXY", "http://p:1"}}, "http://p:1"},
      {"http lower", "http://api.example/x", {{"http_proxy", "http://q:2"}}, "http://q:2"},
      {"upper wins",
       "http://api.example/x",
       {{"HTTP_PROXY", "http://p:1"}, {"http_proxy", "http://q:2"}},
       "http://p:1"},
      {"empty upper falls back",
       "http://api.example/x",
       {{"HTTP_PROXY", ""}, {"http_proxy", "http://q:2"}},
       "http://q:2"},
      {"https upper", "https://api.example/x", {{"HTTPS_PROXY", "http://s:3"}}, "http://s:3"},
      {"https lower", "https://api.example/x", {{"https_proxy", "https://t:4"}}, "https://t:4"},
      {"https ignores HTTP_PROXY", "https://api.example/x", {{"HTTP_PROXY", "http://p:1"}}, "direct"},
      {"http ignores HTTPS_PROXY", "http://api.example/x", {{"HTTPS_PROXY", "http://s:3"}}, "direct"},
      {"no scheme reads as http",
       "http://api.example/x",
       {{"HTTP_PROXY", "proxy.local:3128"}},
       "http://proxy.local:3128"},
      {"bare host", "http://api.example/x", {{"HTTP_PROXY", "proxy.local"}}, "http://proxy.local"},
      {"bare address", "http://api.example/x", {{"HTTP_PROXY", "10.1.2.3:8080"}}, "http://10.1.2.3:8080"},
      {"user info kept", "http://api.example/x", {{"HTTP_PROXY", "http://u:pw@p:1"}}, "http://u:pw@p:1"},
      {"socks5", "https://api.example/x", {{"HTTPS_PROXY", "socks5://s:1080"}}, "socks5://s:1080"},
      {"invalid value",
       "http://api.example/x",
       {{"HTTP_PROXY", "http://p:x"}},
       R"(error: invalid proxy address "http://p:x": parse "http://p:x": invalid port ":x" after host)"},
      {"invalid without scheme",
       "http://api.example/x",
       {{"HTTP_PROXY", "bad host:1"}},
       R"(error: invalid proxy address "bad host:1": parse "http://bad host:1": invalid character " " in host name)"},
      {"password hidden",
       "http://api.example/x",
       {{"HTTP_PROXY", "http://u:secret@bad host:1"}},
       R"(error: invalid proxy address "http://u:***@bad host:1": parse "http://u:***@bad host:1": )"
       R"(invalid character " " in host name)"},
      {"password hidden without scheme",
       "http://api.example/x",
       {{"HTTP_PROXY", "u:secret@p:x"}},
       R"(error: invalid proxy address "u:***@p:x": parse "http://u:***@p:x": invalid port ":x" after host)"},
      {"other scheme",
       "http://api.example/x",
       {{"HTTP_PROXY", "ftp://p:1"}},
       R"(error: invalid proxy address "ftp://p:1": unsupported proxy scheme "ftp")"},
      {"no host",
       "http://api.example/x",
       {{"HTTP_PROXY", "http://"}},
       R"(error: invalid proxy address "http://": missing host)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    EXPECT_EQ(choose(r.Target, r.Env), r.Want);
  }
}

TEST(Proxy, NeverForLocalhostOrLoopback) {
  const environment env = {{"HTTP_PROXY", "http://p:1"}, {"HTTPS_PROXY", "http://p:1"}};
  for (std::string target :
       {"http://localhost:8080/x", "http://LOCALHOST/x", "https://localhost/x", "http://127.0.0.1:9/x",
        "http://127.1.2.3/x", "http://[::1]:80/x", "https://[::ffff:127.0.0.1]/x"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(choose(target, env), "direct");
  }
  EXPECT_EQ(choose("http://128.0.0.1/x", env), "http://p:1");
  EXPECT_EQ(choose("http://localhost.example/x", env), "http://p:1");
  EXPECT_EQ(choose("http://[::2]/x", env), "http://p:1");
  // localhost in full-width letters is localhost once converted
  EXPECT_EQ(choose("http://\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C"
                   "host:1/x",
                   env),
            "direct");
}

TEST(Proxy, RefusesHttpProxyUnderCGI) {
  const std::vector<row> rows = {
      {"http request",
       "http://api.example/x",
       {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://p:1"}},
       "error: refusing to use HTTP_PROXY as a proxy in a CGI process (REQUEST_METHOD is set)"},
      {"localhost too",
       "http://localhost/x",
       {{"REQUEST_METHOD", "POST"}, {"HTTP_PROXY", "http://p:1"}},
       "error: refusing to use HTTP_PROXY as a proxy in a CGI process (REQUEST_METHOD is set)"},
      {"exempt host too",
       "http://api.example/x",
       {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "*"}},
       "error: refusing to use HTTP_PROXY as a proxy in a CGI process (REQUEST_METHOD is set)"},
      {"lower-case variable",
       "http://api.example/x",
       {{"REQUEST_METHOD", "GET"}, {"http_proxy", "p:1"}},
       "error: refusing to use http_proxy as a proxy in a CGI process (REQUEST_METHOD is set)"},
      {"empty REQUEST_METHOD",
       "http://api.example/x",
       {{"REQUEST_METHOD", ""}, {"HTTP_PROXY", "http://p:1"}},
       "http://p:1"},
      {"no proxy value", "http://api.example/x", {{"REQUEST_METHOD", "GET"}}, "direct"},
      {"https unaffected",
       "https://api.example/x",
       {{"REQUEST_METHOD", "GET"}, {"HTTPS_PROXY", "http://s:3"}, {"HTTP_PROXY", "http://p:1"}},
       "http://s:3"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    EXPECT_EQ(choose(r.Target, r.Env), r.Want);
  }
}

TEST(Proxy, NoProxyExceptions) {
  struct exemptRow {
    std::string Target, List;
    bool Exempt;
  };
  const std::vector<exemptRow> rows = {
      {"http://api.example/x", "*", true},
      {"http://api.example/x", "other, *", true},
      {"http://api.example/x", "api.example", true},
      {"http://API.Example/x", " Api.Example ", true},
      {"http://v1.api.example/x", "api.example", true},
      {"http://myapi.example/x", "api.example", false},
      {"http://api.example/x", ".api.example", false},
      {"http://v1.api.example/x", ".api.example", true},
      {"http://api.example/x", "*.api.example", false},
      {"http://a.b.api.example/x", "*.api.example", true},
      {"http://api.example:8080/x", "api.example:8080", true},
      {"http://api.example:8081/x", "api.example:8080", false},
      {"http://api.example/x", "api.example:80", true},
      {"https://api.example/x", "api.example:80", false},
      {"https://api.example/x", "api.example:443", true},
      {"http://10.1.2.3/x", "10.1.2.3", true},
      {"http://10.1.2.4/x", "10.1.2.3", false},
      {"http://10.1.2.3:81/x", "10.1.2.3:81", true},
      {"http://10.1.2.3/x", "10.0.0.0/8", true},
      {"http://11.1.2.3/x", "10.0.0.0/8", false},
      {"http://[2001:db8::5]/x", "2001:db8::/32", true},
      {"http://[2001:db9::5]/x", "2001:db8::/32", false},
      {"http://[2001:db8::5]/x", "2001:db8::5", true},
      {"http://[2001:db8::5]:99/x", "[2001:db8::5]:99", true},
      {"http://[2001:db8::5]:98/x", "[2001:db8::5]:99", false},
      {"http://api.example/x", "10.0.0.0/8", false},
      {"http://api.example/x", "", false},
      {"http://api.example/x", ", ,", false},
      {"http://api.example/x", ".", false},
      // one trailing dot names the same host, on either side
      {"http://api.localhost/x", "api.localhost.", true},
      {"http://api.localhost./x", "api.localhost", true},
      {"http://api.localhost./x", "API.localhost.", true},
      {"http://v1.api.localhost./x", ".api.localhost.", true},
      {"http://api.localhost./x", ".api.localhost.", false},
      {"http://api.localhost/x", "api.localhost..", false},
      {"http://localhost/x", "..", false},
      // names match in their ASCII form, on either side
      {"http://b\xC3\xBC"
       "cher.example/x",
       "xn--bcher-kva.example", true},
      {"http://xn--bcher-kva.example/x",
       "b\xC3\xBC"
       "cher.example",
       true},
      {"http://v2.xn--bcher-kva.example/x",
       ".B\xC3\x9C"
       "cher.example",
       true},
      {"http://buecher.example/x",
       "b\xC3\xBC"
       "cher.example",
       false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Target + " / " + r.List);
    auto u = uri::parseURL(r.Target);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(http::isExemptFromProxy(*u, r.List), r.Exempt);
  }
}

TEST(Proxy, NoProxyVariables) {
  const std::vector<row> rows = {
      {"upper", "http://api.example/x", {{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "api.example"}}, "direct"},
      {"lower", "http://api.example/x", {{"HTTP_PROXY", "p:1"}, {"no_proxy", "api.example"}}, "direct"},
      {"upper wins",
       "http://api.example/x",
       {{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "other"}, {"no_proxy", "api.example"}},
       "http://p:1"},
      {"exempt skips a bad value",
       "http://api.example/x",
       {{"HTTP_PROXY", "http://p:x"}, {"NO_PROXY", "*"}},
       "direct"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    EXPECT_EQ(choose(r.Target, r.Env), r.Want);
  }
}

}  // namespace
