#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "http/body_collector.hpp"
#include "http/http_client.hpp"
#include "http/request_headers.hpp"
#include "platform/platform.hpp"
#include "support/fake_transport.hpp"
#include "support/wire_kit.hpp"
#include "text/base64.hpp"

namespace {

using namespace std::chrono_literals;
using wire::headerList;

constexpr std::string_view kEndpoint = "http://api.example/v1/triggers";
const std::string kBody = R"({"name":"nightly"})";

// The request the tests send: a body, a content header, a plain header and
// two secret ones.
http::request postTo(std::string_view rawURL) {
  auto req = http::newRequest("POST", rawURL, kBody);
  EXPECT_TRUE(req.has_value()) << rawURL;
  if (!req) return {};
  wire::setHeader(req->Headers, "Content-Type", "application/json");
  wire::setHeader(req->Headers, "Content-Language", "en");
  wire::setHeader(req->Headers, "X-Request-Tag", "tag-1");
  wire::setHeader(req->Headers, "Authorization", "Bearer s3cret");
  wire::setHeader(req->Headers, "X-Api-Key", "s3cret");
  req->SecretHeaders = {"Authorization", "X-Api-Key"};
  return *req;
}

// What one call of the client came to, in words a table can hold.
struct exchange {
  std::string Error;  // send's failure, "" when a response came
  int Status = 0;
  headerList Headers;
  std::string Body;  // the body read whole, or "read: " and the failure
  std::shared_ptr<fake::script> Script;
};

exchange run(const http::request& req, std::vector<fake::answer> answers,
             std::chrono::nanoseconds timeout = 0ns, std::optional<std::string> openFailure = std::nullopt) {
  auto script = std::make_shared<fake::script>();
  script->Answers = std::move(answers);
  script->OpenFailure = std::move(openFailure);
  exchange e;
  e.Script = script;
  auto res = http::client(timeout, fake::factory(script)).send(req);
  if (!res) {
    e.Error = res.error().message();
    return e;
  }
  e.Status = res->Status;
  e.Headers = res->Headers;
  auto body = res->Body.readAll();
  e.Body = body ? *body : "read: " + body.error().message();
  res->Body.close();
  return e;
}

bool hasHeader(const headerList& headers, std::string_view name) {
  return wire::findHeader(headers, name).has_value();
}

std::string headerOr(const headerList& headers, std::string_view name, std::string fallback = "(none)") {
  auto value = wire::findHeader(headers, name);
  return value ? std::string(*value) : fallback;
}

// The proxy variables are cleared for every test and put back afterwards,
// so that the machine's settings do not route the requests.
class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& name : kProxyVariables) {
      if (platform::hasEnv(name)) Saved.push_back({name, platform::getEnv(name)});
      platform::unsetEnv(name);
    }
  }
  void TearDown() override {
    for (const std::string& name : kProxyVariables) platform::unsetEnv(name);
    for (const auto& [name, value] : Saved) ASSERT_TRUE(platform::setEnv(name, value).has_value());
  }

 private:
  inline static const std::array<std::string, 7> kProxyVariables = {
      "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"};
  std::vector<std::pair<std::string, std::string>> Saved;
};

TEST_F(HttpClient, FirstRequestOnTheWire) {
  exchange e = run(postTo(kEndpoint), {fake::reply(201, {{"Content-Type", "application/json"}}, {"{}"})});
  ASSERT_EQ(e.Error, "");
  EXPECT_EQ(e.Status, 201);
  EXPECT_EQ(e.Body, "{}");
  ASSERT_EQ(e.Script->Sent.size(), 1u);
  const fake::sentRequest& s = e.Script->Sent[0];
  EXPECT_EQ(s.Method, "POST");
  EXPECT_FALSE(s.Tls);
  EXPECT_EQ(s.ConnectHost, "api.example");
  EXPECT_EQ(s.ConnectPort, "80");
  EXPECT_EQ(s.Target, "/v1/triggers");
  EXPECT_EQ(s.Body, kBody);
  const headerList want = {{"Host", "api.example"},
                           {"User-Agent", http::userAgent()},
                           {"Content-Length", std::to_string(kBody.size())},
                           {"Authorization", "Bearer s3cret"},
                           {"Content-Language", "en"},
                           {"Content-Type", "application/json"},
                           {"X-Api-Key", "s3cret"},
                           {"X-Request-Tag", "tag-1"},
                           {"Accept-Encoding", "gzip"}};
  EXPECT_EQ(s.Headers, want);
  EXPECT_EQ(s.ProxyAddress, "");
  EXPECT_TRUE(s.ProxyHeaders.empty());
  EXPECT_FALSE(s.Deadline.has_value());
}

TEST_F(HttpClient, MethodBodyAndHeadersAlongTheChain) {
  // Each row answers the first requests with `Statuses`, each to the next
  // path, and the last one with 200; `Posts[i]` says whether hop i+1 is
  // still the POST with its body and content headers.
  struct row {
    std::vector<int> Statuses;
    std::vector<bool> Posts;
  };
  const std::vector<row> rows = {
      {{301}, {false}},
      {{302}, {false}},
      {{303}, {false}},
      {{307}, {true}},
      {{308}, {true}},
      {{307, 308}, {true, true}},
      // once a GET without body, always one
      {{303, 307, 308}, {false, false, false}},
      {{308, 302, 307}, {true, false, false}},
  };
  for (const row& r : rows) {
    std::string name;
    for (int status : r.Statuses) name += std::to_string(status) + " ";
    SCOPED_TRACE(name);
    std::vector<fake::answer> answers;
    for (std::size_t i = 0; i < r.Statuses.size(); ++i) {
      answers.push_back(fake::redirect(r.Statuses[i], "/hop/" + std::to_string(i + 1)));
    }
    answers.push_back(fake::reply(200, {}, {"done"}));
    exchange e = run(postTo(kEndpoint), answers, 1h);
    ASSERT_EQ(e.Error, "");
    EXPECT_EQ(e.Body, "done");
    ASSERT_EQ(e.Script->Sent.size(), r.Statuses.size() + 1);
    EXPECT_EQ(e.Script->Opened, 1);
    for (std::size_t hop = 1; hop < e.Script->Sent.size(); ++hop) {
      SCOPED_TRACE("hop " + std::to_string(hop));
      const fake::sentRequest& s = e.Script->Sent[hop];
      const bool post = r.Posts[hop - 1];
      EXPECT_EQ(s.Method, post ? "POST" : "GET");
      EXPECT_EQ(s.Target, "/hop/" + std::to_string(hop));
      EXPECT_EQ(s.Body, post ? std::optional<std::string>(kBody) : std::nullopt);
      EXPECT_EQ(headerOr(s.Headers, "Content-Length"), post ? std::to_string(kBody.size()) : "(none)");
      EXPECT_EQ(hasHeader(s.Headers, "Content-Type"), post);
      EXPECT_EQ(hasHeader(s.Headers, "Content-Language"), post);
      EXPECT_EQ(headerOr(s.Headers, "X-Request-Tag"), "tag-1");
      EXPECT_EQ(headerOr(s.Headers, "Authorization"), "Bearer s3cret");
      EXPECT_EQ(headerOr(s.Headers, "Host"), "api.example");
      EXPECT_EQ(headerOr(s.Headers, "Accept-Encoding"), "gzip");
      // one deadline for the whole chain
      EXPECT_EQ(s.Deadline, e.Script->Sent[0].Deadline);
    }
  }
}

TEST_F(HttpClient, SecretHeadersOnlyWhileTheChainStaysOnTheFirstHost) {
  // The request goes to `First`, then follows each of `Hops` in turn;
  // `Carried[i]` says whether hop i+1 sends the secret headers.
  struct row {
    std::string First;
    std::vector<std::string> Hops;
    std::vector<bool> Carried;
  };
  const std::vector<row> rows = {
      {"http://api.example/v1/triggers", {"/v2/triggers"}, {true}},
      {"http://api.example/v1/triggers", {"http://eu.api.example/x"}, {true}},
      {"http://api.example/v1/triggers", {"http://api.example:8080/x"}, {true}},
      {"http://api.example/v1/triggers", {"https://api.example/x"}, {true}},
      {"http://api.example/v1/triggers", {"http://other.example/x", "http://api.example/y"}, {false, false}},
      {"http://api.example/v1/triggers", {"http://evilapi.example/x"}, {false}},
      {"http://eu.api.example/v1/triggers", {"http://api.example/x"}, {false}},
      {"http://api.example/v1/triggers", {"http://API.example/x"}, {false}},
      {"http://api.example/v1/triggers", {"http://eu.api.example/x", "http://api.example/y"}, {true, true}},
      // from https to plain http the secrets would cross the network in the clear
      {"https://api.example/v1/triggers", {"http://api.example/x", "https://api.example/y"}, {false, false}},
      {"https://api.example/v1/triggers", {"https://eu.api.example/x"}, {true}},
      // an address matches only itself: "evil.127.0.0.1" is a name that can point anywhere
      {"http://127.0.0.1:8080/v1/triggers", {"http://127.0.0.1:9090/x"}, {true}},
      {"http://127.0.0.1:8080/v1/triggers", {"http://evil.127.0.0.1:8080/x"}, {false}},
      {"http://127.0.0.1:8080/v1/triggers", {"http://127.0.0.2:8080/x"}, {false}},
      {"http://[::1]:8080/v1/triggers", {"http://[::1]:9090/x"}, {true}},
      {"http://[::1]:8080/v1/triggers", {"http://[::2]:8080/x"}, {false}},
      {"http://[::1]:8080/v1/triggers", {"http://localhost:8080/x"}, {false}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.First + " -> " + r.Hops.front());
    std::vector<fake::answer> answers;
    for (const std::string& hop : r.Hops) answers.push_back(fake::redirect(307, hop));
    answers.push_back(fake::reply(201, {}, {}));
    exchange e = run(postTo(r.First), answers);
    ASSERT_EQ(e.Error, "");
    ASSERT_EQ(e.Script->Sent.size(), r.Hops.size() + 1);
    EXPECT_TRUE(hasHeader(e.Script->Sent[0].Headers, "Authorization"));
    for (std::size_t hop = 1; hop < e.Script->Sent.size(); ++hop) {
      SCOPED_TRACE("hop " + std::to_string(hop));
      const headerList& sent = e.Script->Sent[hop].Headers;
      EXPECT_EQ(hasHeader(sent, "Authorization"), r.Carried[hop - 1]);
      EXPECT_EQ(hasHeader(sent, "X-Api-Key"), r.Carried[hop - 1]);
      // only the headers the request names as secret
      EXPECT_EQ(headerOr(sent, "X-Request-Tag"), "tag-1");
    }
  }
}

TEST_F(HttpClient, RefererNamesThePreviousRequest) {
  struct row {
    std::string First, Location, HopTarget, Referer;
  };
  const std::vector<row> rows = {
      {"http://api.example/v1/triggers", "/next", "/next", "http://api.example/v1/triggers"},
      {"http://api.example/v1/triggers?dry=1", "next", "/v1/next", "http://api.example/v1/triggers?dry=1"},
      {"http://ops:pa55@api.example/v1/triggers", "/next", "/next", "http://api.example/v1/triggers"},
      {"https://api.example/v1/triggers", "https://other.example/x", "/x", "https://api.example/v1/triggers"},
      {"http://api.example/v1/triggers", "https://api.example/x", "/x", "http://api.example/v1/triggers"},
      {"https://api.example/v1/triggers", "http://api.example/x", "/x", "(none)"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.First + " -> " + r.Location);
    exchange e = run(postTo(r.First), {fake::redirect(302, r.Location), fake::reply(200, {}, {})});
    ASSERT_EQ(e.Error, "");
    ASSERT_EQ(e.Script->Sent.size(), 2u);
    EXPECT_FALSE(hasHeader(e.Script->Sent[0].Headers, "Referer"));
    EXPECT_EQ(e.Script->Sent[1].Target, r.HopTarget);
    EXPECT_EQ(headerOr(e.Script->Sent[1].Headers, "Referer"), r.Referer);
  }
}

TEST_F(HttpClient, TenRequestsAtMost) {
  // `Redirects` answers redirect to "/hop/<n>", then a 200.
  struct row {
    int Redirects;
    std::string Error;
    std::size_t Sent;
  };
  const std::vector<row> rows = {
      {9, "", 10},
      {10, R"(Post "/hop/10": stopped after 10 redirects)", 10},
      {12, R"(Post "/hop/10": stopped after 10 redirects)", 10},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Redirects);
    std::vector<fake::answer> answers;
    for (int i = 1; i <= r.Redirects; ++i)
      answers.push_back(fake::redirect(307, "/hop/" + std::to_string(i)));
    answers.push_back(fake::reply(201, {}, {"made"}));
    exchange e = run(postTo(kEndpoint), answers);
    EXPECT_EQ(e.Error, r.Error);
    EXPECT_EQ(e.Script->Sent.size(), r.Sent);
    EXPECT_EQ(e.Body, r.Error.empty() ? "made" : "");
  }
}

TEST_F(HttpClient, WhereTheChainEnds) {
  struct row {
    std::string Name;
    fake::answer Answer;
    std::string Error;  // "" when the answer itself is the final response
  };
  const std::vector<row> rows = {
      {"space in host", fake::redirect(307, "http://bad host/x"),
       R"(Post "http://api.example/v1/triggers": failed to parse Location header "http://bad host/x": invalid character " " in host name)"},
      {"bad escape", fake::redirect(302, "/a%zz"),
       R"(Post "http://api.example/v1/triggers": failed to parse Location header "/a%zz": invalid URL escape "%zz")"},
      {"unclosed bracket", fake::redirect(308, "http://[::1/x"),
       R"(Post "http://api.example/v1/triggers": failed to parse Location header "http://[::1/x": missing ']' in host)"},
      {"other scheme", fake::redirect(301, "ftp://files.example/x"),
       R"(Post "ftp://files.example/x": unsupported protocol scheme "ftp")"},
      {"no host", fake::redirect(307, "http:///x"), R"(Post "http:///x": http: no Host in request URL)"},
      {"empty Location", fake::redirect(302, ""), ""},
      {"not a redirect status", fake::redirect(300, "/x"), ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    exchange e = run(postTo(kEndpoint), {r.Answer, fake::reply(200, {}, {})});
    EXPECT_EQ(e.Error, r.Error);
    EXPECT_EQ(e.Script->Sent.size(), 1u);
    EXPECT_EQ(e.Status, r.Error.empty() ? r.Answer.Status : 0);
  }
}

TEST_F(HttpClient, TimeLimitNotesOnlyOnceTheDeadlineHasPassed) {
  using wire::failureCause;
  using wire::wirePhase;
  // A timeout of 1ns gives a deadline already behind when the peer answers
  // (the fake waits it out, should the clock be coarse); 1h one far ahead.
  struct row {
    std::string Name;
    std::chrono::nanoseconds Timeout;
    fake::answer Answer;
    std::string Error;  // send's failure
    std::string Body;   // else the body as read
  };
  const auto failing = [](wirePhase phase, failureCause cause, bool stalls,
                          std::vector<std::string> pieces = {}) {
    return fake::answer{200, {}, std::move(pieces), phase, wire::failureOf(cause), stalls};
  };
  const std::string post = R"(Post "http://api.example/v1/triggers": )";
  const std::string headersNote(http::kAwaitingHeadersNote);
  const std::string bodyNote(http::kReadingBodyNote);
  const std::vector<row> rows = {
      {"deadline before the head", 1ns, failing(wirePhase::beforeHead, failureCause::deadlinePassed, true),
       post + "context deadline exceeded" + headersNote, ""},
      {"closed before the head, deadline passed", 1ns,
       failing(wirePhase::beforeHead, failureCause::nothingReceived, true),
       post + "server closed the connection without sending a response" + headersNote, ""},
      {"closed before the head, deadline ahead", 1h,
       failing(wirePhase::beforeHead, failureCause::nothingReceived, false),
       post + "server closed the connection without sending a response", ""},
      {"closed before the head, no limit", 0ns,
       failing(wirePhase::beforeHead, failureCause::nothingReceived, false),
       post + "server closed the connection without sending a response", ""},
      {"pieces after the deadline", 1ns, fake::answer{200, {}, {"ab"}, wirePhase::complete, {}, true}, "",
       "read: context deadline exceeded" + bodyNote},
      {"transport's deadline in the body", 1ns,
       failing(wirePhase::inBody, failureCause::deadlinePassed, true), "",
       "read: context deadline exceeded" + bodyNote},
      {"body cut short, deadline passed", 1ns, failing(wirePhase::inBody, failureCause::bodyCutShort, true),
       "", "read: unexpected EOF" + bodyNote},
      {"body cut short, deadline ahead", 1h,
       failing(wirePhase::inBody, failureCause::bodyCutShort, false, {"ab"}), "", "read: unexpected EOF"},
      {"body cut short, no limit", -5ns, failing(wirePhase::inBody, failureCause::bodyCutShort, false), "",
       "read: unexpected EOF"},
      {"whole body, deadline ahead", 1h, fake::reply(200, {}, {"a", "b"}), "", "ab"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    exchange e = run(postTo(kEndpoint), {r.Answer}, r.Timeout);
    EXPECT_EQ(e.Error, r.Error);
    EXPECT_EQ(e.Body, r.Body);
    ASSERT_EQ(e.Script->Sent.size(), 1u);
    EXPECT_EQ(e.Script->Sent[0].Deadline.has_value(), r.Timeout > 0ns);
  }
}

using wirekit::gzipOf;

std::vector<std::string> piecesOf(std::string_view bytes, std::size_t size) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < bytes.size(); at += size) pieces.emplace_back(bytes.substr(at, size));
  return pieces;
}

TEST_F(HttpClient, ContentCodingsAreUndoneInOrder) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "{\"id\":\"trg-" + std::to_string(i) + "\"}\n";
  const std::string packed = gzipOf(text);
  const std::string twice = gzipOf(packed);
  struct row {
    std::string Name;
    std::vector<std::string> Codings;  // one Content-Encoding field each
    std::vector<std::string> Pieces;
    std::string Body;
    bool CodingHeadersKept;
  };
  const std::vector<row> rows = {
      {"whole", {"gzip"}, {packed}, text, false},
      {"byte by byte", {"gzip"}, piecesOf(packed, 1), text, false},
      {"in pieces of 7", {"GZip"}, piecesOf(packed, 7), text, false},
      {"x-gzip", {"X-GZIP"}, {packed}, text, false},
      {"identity before gzip", {"identity, gzip"}, {packed}, text, false},
      {"identity and gzip in two fields", {"identity", "gzip"}, {packed}, text, false},
      {"empty elements and white space", {" ,\tgzip ,, identity"}, {packed}, text, false},
      {"only identity", {"Identity"}, {text}, text, true},
      {"gzip twice in one field", {"gzip, x-gzip"}, piecesOf(twice, 5), text, false},
      {"gzip twice in two fields", {"gzip", "gzip"}, {twice}, text, false},
      {"gzip twice over one gzip", {"gzip, gzip"}, {packed}, "read: gzip: invalid header", false},
      {"not gzip", {"gzip"}, {"{\"id\":\"trg-001\"}"}, "read: gzip: invalid header", false},
      {"cut short", {"gzip"}, {packed.substr(0, packed.size() - 4)}, "read: unexpected EOF", false},
      {"inner layer cut short",
       {"gzip", "gzip"},
       {gzipOf(packed.substr(0, 20))},
       "read: unexpected EOF",
       false},
      {"another coding", {"br"}, {packed}, "read: unsupported content coding \"br\"", true},
      {"another coding after gzip",
       {"gzip", "deflate"},
       {packed},
       "read: unsupported content coding \"deflate\"",
       true},
      {"gzip eight times",
       {"gzip, gzip, gzip, gzip", "gzip, gzip, gzip, gzip"},
       {"not gzip, but long"},
       "read: gzip: invalid header",
       false},
      {"gzip nine times",
       {"gzip, gzip, gzip, gzip, gzip", "gzip, gzip, gzip, gzip"},
       {packed},
       "read: too many content codings",
       true},
      {"another coding over an empty body", {"br"}, {}, "", true},
      {"not a coding name", {"gzip;q=1"}, {packed}, "read: unsupported content coding \"gzip;q=1\"", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    headerList head = {{"Content-Type", "application/json"}};
    for (const std::string& coding : r.Codings) head.push_back({"Content-Encoding", coding});
    head.push_back({"Content-Length", "10"});
    exchange e = run(postTo(kEndpoint), {fake::reply(201, head, r.Pieces)}, 1h);
    ASSERT_EQ(e.Error, "");
    EXPECT_EQ(e.Body, r.Body);
    EXPECT_EQ(headerOr(e.Headers, "Content-Type"), "application/json");
    EXPECT_EQ(hasHeader(e.Headers, "Content-Encoding"), r.CodingHeadersKept);
    EXPECT_EQ(hasHeader(e.Headers, "Content-Length"), r.CodingHeadersKept);
  }
}

TEST_F(HttpClient, BodyLimitCountsDecodedBytes) {
  const std::string limitOfZeros(http::kMaxBodySize, '\0');
  const std::string packedLimit = gzipOf(limitOfZeros, Z_BEST_SPEED);
  const std::string packedOver = gzipOf(limitOfZeros + "x", Z_BEST_SPEED);
  const std::string tooLarge = "read: " + std::string(http::kBodyTooLarge);
  struct row {
    std::string Name;
    std::string Coding;
    std::vector<std::string> Pieces;
    bool Refused;
  };
  const std::vector<row> rows = {
      {"plain, at the limit", "", {limitOfZeros.substr(0, 1000), limitOfZeros.substr(1000)}, false},
      {"plain, one byte over", "", {limitOfZeros, "x"}, true},
      {"plain, over in one piece", "", {limitOfZeros + "x"}, true},
      {"gzip, at the limit", "gzip", {packedLimit}, false},
      {"gzip, one byte over", "gzip", {packedOver}, true},
      {"gzip twice, one byte over", "gzip, gzip", {gzipOf(packedOver)}, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    headerList head = {{"Content-Type", "application/json"}};
    if (!r.Coding.empty()) head.push_back({"Content-Encoding", r.Coding});
    exchange e = run(postTo(kEndpoint), {fake::reply(201, head, r.Pieces)}, 1h);
    ASSERT_EQ(e.Error, "");
    if (r.Refused) {
      EXPECT_EQ(e.Body, tooLarge);
    } else {
      EXPECT_EQ(e.Body.size(), http::kMaxBodySize);
    }
  }
}

TEST_F(HttpClient, TransportOpenedOnlyForARequestThatGoesOut) {
  struct row {
    std::string Name;
    std::string URL;
    std::string Tag;  // the X-Request-Tag value
    std::optional<std::string> OpenFailure;
    std::string Error;
    int Opened;
  };
  const std::vector<row> rows = {
      {"library missing", std::string(kEndpoint), "tag-1", "load libz.so.1: not found",
       R"(Post "http://api.example/v1/triggers": load libz.so.1: not found)", 1},
      {"scheme refused", "ftp://api.example/x", "tag-1", std::nullopt,
       R"(Post "ftp://api.example/x": unsupported protocol scheme "ftp")", 0},
      {"port refused", "http://api.example:99999/x", "tag-1", std::nullopt,
       R"(Post "http://api.example:99999/x": connect to api.example:99999: invalid port)", 0},
      {"header refused", std::string(kEndpoint), "tag\x01", std::nullopt,
       R"(Post "http://api.example/v1/triggers": refused header "X-Request-Tag": its value holds a control character)",
       0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    http::request req = postTo(r.URL);
    wire::setHeader(req.Headers, "X-Request-Tag", r.Tag);
    exchange e = run(req, {fake::reply(200, {}, {})}, 0ns, r.OpenFailure);
    EXPECT_EQ(e.Error, r.Error);
    EXPECT_EQ(e.Script->Opened, r.Opened);
    EXPECT_TRUE(e.Script->Sent.empty());
  }
}

TEST_F(HttpClient, ProxyWithAPortNoConnectionCanUse) {
  for (const std::string value :
       {"http://127.0.0.1:99999", "http://[::1]:65536", "socks5://proxy.example:070000"}) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(platform::setEnv("HTTP_PROXY", value).has_value());
    exchange e = run(postTo(std::string(kEndpoint)), {fake::reply(200, {}, {})});
    platform::unsetEnv("HTTP_PROXY");
    const std::string host = value.substr(value.find("//") + 2);
    EXPECT_EQ(e.Error,
              R"(Post "http://api.example/v1/triggers": proxy: connect to )" + host + ": invalid port");
    EXPECT_TRUE(e.Script->Sent.empty());
  }
}

TEST_F(HttpClient, ProxyFromTheEnvironment) {
  struct row {
    std::string URL, Variable, Value;
    std::string ProxyAddress, Target;
    headerList ProxyHeaders;
  };
  const std::vector<row> rows = {
      {"http://api.example/v1/triggers",
       "HTTP_PROXY",
       "http://proxy.example:3128",
       "proxy.example:3128",
       "http://api.example/v1/triggers",
       {}},
      {"https://api.example/v1/triggers",
       "HTTPS_PROXY",
       "proxy.example",
       "proxy.example:80",
       "/v1/triggers",
       {{"User-Agent", http::userAgent()}}},
      {"http://api.example/v1/triggers", "HTTPS_PROXY", "http://proxy.example:3128", "", "/v1/triggers", {}},
      {"http://localhost:8080/v1/triggers",
       "HTTP_PROXY",
       "http://proxy.example:3128",
       "",
       "/v1/triggers",
       {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.URL + " " + r.Variable);
    ASSERT_TRUE(platform::setEnv(r.Variable, r.Value).has_value());
    exchange e = run(postTo(r.URL), {fake::reply(200, {}, {})});
    platform::unsetEnv(r.Variable);
    ASSERT_EQ(e.Error, "");
    ASSERT_EQ(e.Script->Sent.size(), 1u);
    EXPECT_EQ(e.Script->Sent[0].ProxyAddress, r.ProxyAddress);
    EXPECT_EQ(e.Script->Sent[0].Target, r.Target);
    EXPECT_EQ(e.Script->Sent[0].ProxyHeaders, r.ProxyHeaders);
  }
}

// How each proxy scheme shapes the hop: an https proxy like an http one
// (full URL for http, CONNECT headers for https, its credentials as
// Proxy-Authorization), a SOCKS proxy as a direct request with its
// credentials for the SOCKS exchange alone.
TEST_F(HttpClient, ProxySchemesShapeTheHop) {
  using wire::proxyScheme;
  using credentials = std::optional<std::pair<std::string, std::string>>;
  const std::string basic = "Basic " + text::base64("me:pw");
  struct row {
    std::string URL, Variable, Value;
    proxyScheme Scheme;
    std::string ProxyAddress, Target;
    headerList ProxyHeaders;
    credentials Credentials;
    std::optional<std::string> ProxyAuthorization;  // in the request's own headers
  };
  const std::vector<row> rows = {
      {"http://api.example/v1/triggers",
       "HTTP_PROXY",
       "https://me:pw@proxy.example",
       proxyScheme::https,
       "proxy.example:443",
       "http://api.example/v1/triggers",
       {},
       std::nullopt,
       basic},
      {"https://api.example/v1/triggers",
       "HTTPS_PROXY",
       "HTTPS://me:pw@proxy.example:8443",
       proxyScheme::https,
       "proxy.example:8443",
       "/v1/triggers",
       {{"User-Agent", http::userAgent()}, {"Proxy-Authorization", basic}},
       std::nullopt,
       std::nullopt},
      {"http://api.example/v1/triggers",
       "HTTP_PROXY",
       "socks5://me:pw@[::1]",
       proxyScheme::socks5,
       "[::1]:1080",
       "/v1/triggers",
       {},
       credentials{{"me", "pw"}},
       std::nullopt},
      {"https://api.example/v1/triggers",
       "HTTPS_PROXY",
       "socks5h://s:9050",
       proxyScheme::socks5h,
       "s:9050",
       "/v1/triggers",
       {},
       std::nullopt,
       std::nullopt},
      {"http://api.example/v1/triggers",
       "HTTP_PROXY",
       "proxy.example:3128",
       proxyScheme::http,
       "proxy.example:3128",
       "http://api.example/v1/triggers",
       {},
       std::nullopt,
       std::nullopt},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.URL + " " + r.Value);
    ASSERT_TRUE(platform::setEnv(r.Variable, r.Value).has_value());
    exchange e = run(postTo(r.URL), {fake::reply(200, {}, {})});
    platform::unsetEnv(r.Variable);
    ASSERT_EQ(e.Error, "");
    ASSERT_EQ(e.Script->Sent.size(), 1u);
    const fake::sentRequest& sent = e.Script->Sent[0];
    EXPECT_EQ(sent.Proxy, r.Scheme);
    EXPECT_EQ(sent.ProxyAddress, r.ProxyAddress);
    EXPECT_EQ(sent.Target, r.Target);
    EXPECT_EQ(sent.ProxyHeaders, r.ProxyHeaders);
    EXPECT_EQ(sent.ProxyCredentials, r.Credentials);
    std::optional<std::string> authorization;
    for (const auto& h : sent.Headers)
      if (h.Name == "Proxy-Authorization") authorization = h.Value;
    EXPECT_EQ(authorization, r.ProxyAuthorization);
  }
}

}  // namespace
