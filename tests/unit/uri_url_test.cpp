/*
 * Checks how URLs are parsed, written back, resolved against a base and given an ASCII host name.
 * The table tests loop over their rows in one way: name the row with SCOPED_TRACE, make the call,
 * assert that it succeeded or failed as expected, then compare fields or text. The assertion must
 * come before the result is dereferenced, because a failed ASSERT leaves the test function while a
 * failed EXPECT goes on. The tests share no state, and expected text is exact down to letter case
 * and hex digits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uri/url.hpp"

namespace {

// Rows fill this by position and the first ten members are strings, so a member moved among them
// shifts values without a compile error.
struct parsedCase {
  std::string Raw;
  // Host keeps the port, as in "h:8080"; Path and Fragment hold decoded text, RawQuery the query
  // as written. RawPath is filled where decoding would lose something: "/a%2Fb/%7Ec" decodes to
  // "/a/b/~c", in which the escaped slash looks like a real one. For "/a b" it stays empty.
  std::string Scheme, Opaque, User, Password, Host, Path, RawPath, RawQuery, Fragment;
  bool HasUser = false, HasPassword = false, ForceQuery = false;
};

TEST(URL, ParsesComponents) {
  const std::vector<parsedCase> cases = {
      {"http://h:8080/api/v1/triggers", "http", "", "", "", "h:8080", "/api/v1/triggers", "", "", ""},
      {"HTTPS://Example.COM/Api", "https", "", "", "", "Example.COM", "/Api", "", "", ""},
      {"http://h:/x", "http", "", "", "", "h", "/x", "", "", ""},
      {"http://[::1]:/x", "http", "", "", "", "[::1]", "/x", "", "", ""},
      {"http://[fe80::1%25en0]:8080/", "http", "", "", "", "[fe80::1%en0]:8080", "/", "", "", ""},
      {"http:///api/triggers", "http", "", "", "", "", "/api/triggers", "", "", ""},
      {"localhost:8080/triggers", "localhost", "8080/triggers", "", "", "", "", "", "", ""},
      {"api/v1/triggers", "", "", "", "", "", "api/v1/triggers", "", "", ""},
      {"//other:81/x", "", "", "", "", "other:81", "/x", "", "", ""},
      {"///x", "", "", "", "", "", "///x", "", "", ""},
      {"http://h/a%2Fb/%7Ec", "http", "", "", "", "h", "/a/b/~c", "/a%2Fb/%7Ec", "", ""},
      {"http://h/a b", "http", "", "", "", "h", "/a b", "", "", ""},
      {"http://h/p?q=1&r=a%20b#frag%20x", "http", "", "", "", "h", "/p", "", "q=1&r=a%20b", "frag x"},
      {"http://h/api#x/triggers", "http", "", "", "", "h", "/api", "", "", "x/triggers"},
      {"http://h/p?%zz", "http", "", "", "", "h", "/p", "", "%zz", ""},
      {"http://caf%C3%A9.example/", "http", "", "", "", "caf\xC3\xA9.example", "/", "", "", ""},
      {"http://caf\xC3\xA9.example/", "http", "", "", "", "caf\xC3\xA9.example", "/", "", "", ""},
      {"mailto:someone@example.com", "mailto", "someone@example.com", "", "", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Raw);
    auto u = uri::parseURL(c.Raw);
    ASSERT_TRUE(u.has_value()) << u.error().message();
    EXPECT_EQ(u->Scheme, c.Scheme);
    EXPECT_EQ(u->Opaque, c.Opaque);
    EXPECT_EQ(u->Host, c.Host);
    EXPECT_EQ(u->Path, c.Path);
    EXPECT_EQ(u->RawPath, c.RawPath);
    EXPECT_EQ(u->RawQuery, c.RawQuery);
    EXPECT_EQ(u->Fragment, c.Fragment);
    EXPECT_FALSE(u->HasUser);
  }
}

// User information is cut at its first ":" and decoded after the cut. So "a%20b:c:d" gives the
// user "a b" and the password "c:d", and the "%40" in "s3cr%40t" becomes "@" without ending the
// user information early.
TEST(URL, ParsesUserInformation) {
  struct row {
    std::string Raw, User, Password;
    // Tells an empty password from none: "alice:@h" sets it, "alice@h" does not, though Password
    // is "" in both.
    bool HasPassword;
  };
  const std::vector<row> rows = {
      {"http://alice:s3cr%40t@h/", "alice", "s3cr@t", true},
      {"http://alice@h/", "alice", "", false},
      {"http://alice:@h/", "alice", "", true},
      {"http://:pw@h/", "", "pw", true},
      {"http://a%20b:c:d@h/", "a b", "c:d", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Raw);
    auto u = uri::parseURL(r.Raw);
    ASSERT_TRUE(u.has_value()) << u.error().message();
    EXPECT_TRUE(u->HasUser);
    EXPECT_EQ(u->User, r.User);
    EXPECT_EQ(u->Password, r.Password);
    EXPECT_EQ(u->HasPassword, r.HasPassword);
    EXPECT_EQ(u->Host, "h");
  }
}

// With nothing after the "?", an empty query could not tell "/p?" from "/p". The flag carries that
// difference into the request target and the full text.
TEST(URL, ForceQueryKeepsALoneQuestionMark) {
  auto u = uri::parseURL("http://h/p?");
  ASSERT_TRUE(u.has_value());
  EXPECT_TRUE(u->ForceQuery);
  EXPECT_EQ(u->requestURI(), "/p?");
  EXPECT_EQ(u->toString(), "http://h/p?");
}

TEST(URL, Failures) {
  struct row {
    std::string Raw, Message;
  };
  // Messages are raw string literals: "\x01" there is a backslash and three characters, the text
  // to be printed, while in the input it is the byte itself. A host character that is wrong as
  // written is named at once, as in "a!b"; one that appears on conversion to ASCII is named behind
  // "invalid host name", as with the full-width "！" that turns into "!".
  const std::vector<row> rows = {
      {"://h/x", R"(parse "://h/x": missing protocol scheme)"},
      {":8080/triggers", R"(parse ":8080/triggers": missing protocol scheme)"},
      {"127.0.0.1:8080/api/triggers",
       R"(parse "127.0.0.1:8080/api/triggers": first path segment in URL cannot contain colon)"},
      {"a b:80/x", R"(parse "a b:80/x": first path segment in URL cannot contain colon)"},
      {"http://api host/triggers", R"(parse "http://api host/triggers": invalid character " " in host name)"},
      {"http://h<x>/", R"(parse "http://h<x>/": invalid character "<" in host name)"},
      {"http://a:b:80/", R"(parse "http://a:b:80/": invalid character ":" in host name)"},
      {"http://h%41/", R"(parse "http://h%41/": invalid URL escape "%41")"},
      {"http://h:80a/triggers", R"(parse "http://h:80a/triggers": invalid port ":80a" after host)"},
      {"http://h:-1/", R"(parse "http://h:-1/": invalid port ":-1" after host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://[::1/x", R"(parse "http://[::1/x": missing ']' in host)"},
      {"http://[127.0.0.1]/",
       R"(parse "http://[127.0.0.1]/": bracketed host "[127.0.0.1]" is not an IPv6 address)"},
      {"http://[example]/",
       R"(parse "http://[example]/": bracketed host "[example]" is not an IPv6 address)"},
      {"http://h/%zz", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
      {"http://h/a%2", R"(parse "http://h/a%2": invalid URL escape "%2")"},
      {"http://h/#%", R"(parse "http://h/#%": invalid URL escape "%")"},
      {"http://u%zz@h/", R"(parse "http://u%zz@h/": invalid URL escape "%zz")"},
      {"http://u<v@h/", R"(parse "http://u<v@h/": invalid character "<" in user information)"},
      {"http://h/\x01", R"(parse "http://h/\x01": invalid control character in URL)"},
      {"http://h/a\nb", R"(parse "http://h/a\nb": invalid control character in URL)"},
      {"http://h/\x7f", R"(parse "http://h/\x7f": invalid control character in URL)"},
      // A password never shows, even when the text it is in does not parse.
      {"http://u:secret@h:80a/", R"(parse "http://u:***@h:80a/": invalid port ":80a" after host)"},
      {"HTTPS://u:p@ss:w@a b/x?y@z",
       R"(parse "HTTPS://u:***@a b/x?y@z": invalid character " " in host name)"},
      {"http://:secret@h:x", R"(parse "http://:***@h:x": invalid port ":x" after host)"},
      // A "/" may stand in a password: all from the first ":" to the last
      // "@" is hidden, and a reason that would quote a piece of it is the
      // reason for the text as shown.
      {"http://u@h:x/a:b@c", R"(parse "http://u@h:***@c": invalid character "@" in user information)"},
      {"http://u:ab/cd@h/x", R"(parse "http://u:***@h/x": invalid user information)"},
      {"http://u:p%zz@h/", R"(parse "http://u:***@h/": invalid user information)"},
      // A host's ASCII form must be a host name: no conversion may yield a
      // delimiter, and no name may hold one.
      {"http://127.0.0.2\xEF\xBC\x9A"
       "1\xEF\xBC\x8F.localhost/x",
       R"(parse "http://127.0.0.2：1／.localhost/x": invalid host name "127.0.0.2：1／.localhost": )"
       R"(invalid character ":" in host name)"},
      {"http://127.0.0.2%EF%BC%9A1%EF%BC%8F.localhost/x",
       R"(parse "http://127.0.0.2%EF%BC%9A1%EF%BC%8F.localhost/x": invalid host name "127.0.0.2：1／.localhost": )"
       R"(invalid character ":" in host name)"},
      {"http://evil\xEF\xBC\x9F.localhost/",
       R"(parse "http://evil？.localhost/": invalid host name "evil？.localhost": invalid character "?" in host name)"},
      {"http://evil\xEF\xBC\x83.localhost/",
       R"(parse "http://evil＃.localhost/": invalid host name "evil＃.localhost": invalid character "#" in host name)"},
      {"http://\xE2\x84\x80.localhost/",
       R"(parse "http://℀.localhost/": invalid host name "℀.localhost": invalid character "/" in host name)"},
      {"http://a!b/", R"(parse "http://a!b/": invalid character "!" in host name)"},
      {"http://a\xEF\xBC\x81"
       "b/",
       R"(parse "http://a！b/": invalid host name "a！b": invalid character "!" in host name)"},
      {"http://a..b/", R"(parse "http://a..b/": invalid host name "a..b": empty label)"},
      {"http://.a/", R"(parse "http://.a/": invalid host name ".a": empty label)"},
      // a label "xn--" must be the ASCII form of a valid international label
      {"http://xn--a.localhost/",
       R"(parse "http://xn--a.localhost/": invalid host name "xn--a.localhost": label "xn--a" is not a valid international label)"},
      {"http://api.XN--.localhost/",
       R"(parse "http://api.XN--.localhost/": invalid host name "api.XN--.localhost": label "xn--" is not a valid international label)"},
      {"http://xn--abc-.localhost./",
       R"(parse "http://xn--abc-.localhost./": invalid host name "xn--abc-.localhost.": label "xn--abc-" is not a valid international label)"},
      {"http://xn--9.localhost/",
       R"(parse "http://xn--9.localhost/": invalid host name "xn--9.localhost": label "xn--9" is not a valid international label)"},
      {"http://xn--cher-fna.localhost/",  // "Ücher": the IDNA conversion writes "ücher"
       R"(parse "http://xn--cher-fna.localhost/": invalid host name "xn--cher-fna.localhost": label "xn--cher-fna" is not a valid international label)"},
      {"http://xn--zzzzzzzzzzzzzzzzzzzzzzz.localhost/",
       R"(parse "http://xn--zzzzzzzzzzzzzzzzzzzzzzz.localhost/": invalid host name "xn--zzzzzzzzzzzzzzzzzzzzzzz.localhost": label "xn--zzzzzzzzzzzzzzzzzzzzzzz" is not a valid international label)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Raw);
    auto u = uri::parseURL(r.Raw);
    ASSERT_FALSE(u.has_value());
    EXPECT_EQ(u.error().message(), r.Message);
  }
}

// The cause holds the reason without the prefix and the quoted URL, so it can be read apart from
// the message that wraps it.
TEST(URL, FailureKeepsTheBareReasonAsCause) {
  auto u = uri::parseURL("http://h:x/");
  ASSERT_FALSE(u.has_value());
  ASSERT_NE(u.error().cause(), nullptr);
  EXPECT_EQ(u.error().cause()->message(), R"(invalid port ":x" after host)");
}

// hostname() drops the port and the brackets and decodes escapes, but keeps the characters and
// letter case of the name. AsciiHost is the converted form: the full-width letters before "host"
// stay in hostname() and give plain "localhost" in AsciiHost.
TEST(URL, HostnameAndPort) {
  struct row {
    std::string Raw, Hostname, Port, AsciiHost;
  };
  // Some literals are cut in two, as "b\xC3\xBC" and "cher", because a hex escape takes in every
  // hex digit that follows it. Joined, the "c" of "cher" would become part of the escape.
  const std::vector<row> rows = {
      {"http://h/", "h", "", "h"},
      {"http://h:8080/", "h", "8080", "h"},
      {"http://[::1]:9/", "::1", "9", "::1"},
      {"http://[::1]/", "::1", "", "::1"},
      {"http://[fe80::1%25en0]:1/", "fe80::1%en0", "1", "fe80::1%en0"},
      {"http://u:p@Host.Example:443/", "Host.Example", "443", "Host.Example"},
      {"http://b\xC3\xBC"
       "cher.example:1/",
       "b\xC3\xBC"
       "cher.example",
       "1", "xn--bcher-kva.example"},
      {"http://b%C3%BC"
       "cher.example/",
       "b\xC3\xBC"
       "cher.example",
       "", "xn--bcher-kva.example"},
      {"http://\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C"
       "host:1/",
       "\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C"
       "host",
       "1", "localhost"},
      {"http:///p", "", "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Raw);
    auto u = uri::parseURL(r.Raw);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->hostname(), r.Hostname);
    EXPECT_EQ(u->port(), r.Port);
    EXPECT_EQ(u->AsciiHost, r.AsciiHost);
  }
}

TEST(URL, RequestTargetsAndText) {
  struct row {
    std::string Raw, RequestURI, ProxyURI, Text, Redacted;
  };
  const std::vector<row> rows = {
      {"http://h:8080/api/v1/triggers", "/api/v1/triggers", "http://h:8080/api/v1/triggers",
       "http://h:8080/api/v1/triggers", "http://h:8080/api/v1/triggers"},
      {"HTTP://h", "/", "http://h/", "http://h", "http://h"},
      {"http://h/a%2Fb?x=1#f", "/a%2Fb?x=1", "http://h/a%2Fb?x=1", "http://h/a%2Fb?x=1#f",
       "http://h/a%2Fb?x=1#f"},
      {"http://h/a b/\xC3\xA9", "/a%20b/%C3%A9", "http://h/a%20b/%C3%A9", "http://h/a%20b/%C3%A9",
       "http://h/a%20b/%C3%A9"},
      {"http://h/p?a b=\xC3\xA9|", "/p?a%20b=%C3%A9%7C", "http://h/p?a%20b=%C3%A9%7C",
       "http://h/p?a b=\xC3\xA9|", "http://h/p?a b=\xC3\xA9|"},
      {"http://alice:pw@h:1/x", "/x", "http://h:1/x", "http://alice:pw@h:1/x", "http://alice:***@h:1/x"},
      {"http://alice@h/x", "/x", "http://h/x", "http://alice@h/x", "http://alice@h/x"},
      {"http://a%40b:p%3Aw@h/", "/", "http://h/", "http://a%40b:p%3Aw@h/", "http://a%40b:***@h/"},
      {"http:///api/triggers", "/api/triggers", "http:///api/triggers", "http:///api/triggers",
       "http:///api/triggers"},
      {"http://caf\xC3\xA9.example/", "/", "http://caf\xC3\xA9.example/", "http://caf%C3%A9.example/",
       "http://caf%C3%A9.example/"},
      {"http://[fe80::1%25en0]/", "/", "http://[fe80::1%en0]/", "http://[fe80::1%25en0]/",
       "http://[fe80::1%25en0]/"},
      {"localhost:8080/triggers", "8080/triggers", "localhost://8080/triggers", "localhost:8080/triggers",
       "localhost:8080/triggers"},
      {"api/v1/triggers", "api/v1/triggers", "://api/v1/triggers", "api/v1/triggers", "api/v1/triggers"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Raw);
    auto u = uri::parseURL(r.Raw);
    ASSERT_TRUE(u.has_value()) << u.error().message();
    EXPECT_EQ(u->requestURI(), r.RequestURI);
    EXPECT_EQ(u->toString(), r.Text);
    EXPECT_EQ(u->redacted(), r.Redacted);
    // The proxy form is compared where there is a host to name; "localhost:8080/triggers", read as
    // a scheme and an opaque part, has none.
    if (!u->Host.empty()) {
      EXPECT_EQ(u->proxyRequestURI(), r.ProxyURI);
    }
  }
}

// Holds for input already in the form that toString() writes. A new row must avoid what parsing or
// writing changes, such as an upper-case scheme, a ":" with no port or an unescaped space in the
// path.
TEST(URL, TextRoundTrips) {
  for (std::string raw : {"http://h:8080/api/v1/triggers?x=1#f", "https://u:p@h/a%2Fb", "http://[::1]:80/",
                          "a/b", "/abs?q", "//h/x"}) {
    SCOPED_TRACE(raw);
    auto u = uri::parseURL(raw);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->toString(), raw);
  }
}

// Reference resolution examples of RFC 3986 section 5.4, plus the forms a
// Location header takes in practice.
TEST(URL, ResolvesReferences) {
  // The base path is "/b/c/d;p". A relative path replaces its last segment, so "g" yields "/b/c/g"
  // and "../g" yields "/b/g". Steps above the root are dropped, so "../../../g" ends at "/g".
  auto base = uri::parseURL("http://a/b/c/d;p?q");
  ASSERT_TRUE(base.has_value());
  // An empty reference keeps the query of the base, "?y" replaces it and "g" drops it. Dot
  // segments go from absolute references too: the HTTPS row turns "/x/../y" into "/y". An escaped
  // slash, as in "/a%2Fb", stays escaped.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"HTTPS://other:8443/x/../y", "https://other:8443/y"},
      {"//u:p@other/z", "http://u:p@other/z"},
      {"/a%2Fb", "http://a/a%2Fb"},
  };
  for (const auto& [ref, want] : rows) {
    SCOPED_TRACE(ref);
    auto u = uri::resolveReference(*base, ref);
    ASSERT_TRUE(u.has_value()) << u.error().message();
    EXPECT_EQ(u->toString(), want);
  }
}

TEST(URL, ResolveAgainstAnEmptyBasePath) {
  auto base = uri::parseURL("http://h:1");
  ASSERT_TRUE(base.has_value());
  auto u = uri::resolveReference(*base, "next");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->toString(), "http://h:1/next");
}

// The error quotes the reference as given, not the base or a merged URL, so it reads as if
// parseURL had been called on that text.
TEST(URL, ResolveFailsWithTheParserMessage) {
  auto base = uri::parseURL("http://h/");
  ASSERT_TRUE(base.has_value());
  auto u = uri::resolveReference(*base, "http://bad host/");
  ASSERT_FALSE(u.has_value());
  EXPECT_EQ(u.error().message(), R"(parse "http://bad host/": invalid character " " in host name)");
}

// The function takes a bare host, with no port and no brackets around "::1". Feeding a converted
// name back changes nothing: "xn--bcher-kva.example" is the output for "bücher.example" and also
// passes as input.
TEST(URL, AsciiHostname) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"example.com", "example.com"},
      {"Example.COM", "Example.COM"},  // ASCII names stay as written, letter case included
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"b\xC3\xBC"
       "cher.example",
       "xn--bcher-kva.example"},
      {"B\xC3\xBC"
       "CHER.example",
       "xn--bcher-kva.example"},
      {"\xE4\xBE\x8B\xE3\x81\x88.jp", "xn--r8jz45g.jp"},
      {"fa\xC3\x9F.de", "xn--fa-hia.de"},
      // The same ASCII form on every system: "ß" and final "ς" are kept,
      // the capital sharp s is "ss", and a label without them maps as usual.
      {"FA\xE1\xBA\x9E.de", "fass.de"},
      {"Stra\xC3\x9F"
       "e.b\xC3\xBC"
       "cher.example",
       "xn--strae-oqa.xn--bcher-kva.example"},
      {"B\xC3\xBC"
       "cher.EXAMPLE",
       "xn--bcher-kva.example"},  // a name with characters outside ASCII is lowered whole
      {"\xCE\xA3\xCE\xBF\xCF\x86\xCE\xBF\xCF\x82.gr", "xn--0xaajbq.gr"},
      // ASCII forms of valid international labels pass as written
      {"xn--bcher-kva.example", "xn--bcher-kva.example"},
      {"XN--BCHER-KVA.example.", "XN--BCHER-KVA.example."},
      {"api.xn--r8jz45g.jp", "api.xn--r8jz45g.jp"},
  };
  for (const auto& [in, want] : rows) {
    SCOPED_TRACE(in);
    auto out = uri::asciiHostname(in);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(*out, want);
  }
}

TEST(URL, AsciiHostnameRejectsAnInvalidName) {
  auto out = uri::asciiHostname("\xFF\xFE.example");
  ASSERT_FALSE(out.has_value());
  // The two bytes are not valid UTF-8 and must show as escapes. Just the prefix is fixed, leaving
  // the reason after it free; starts_with yields a bare bool, so the real message is streamed to
  // make a failure readable.
  EXPECT_TRUE(out.error().message().starts_with(R"(invalid host name "\xff\xfe.example": )"))
      << out.error().message();
}

}  // namespace

namespace {

// Parsing turns "%25" into "%" and "%3a" into ":", and writing must put both escapes back. The hex
// digits come out in upper case, so the text differs from the input and the round trip is judged
// by Host after a second parse.
TEST(URL, ZoneIsWrittenBackEscaped) {
  // A zone may hold an escaped ":" that the host's own escaping would leave bare.
  auto u = uri::parseURL("https://api@[fe80::1%25en105n%3a]:8/x");
  ASSERT_TRUE(u.has_value()) << u.error().message();
  EXPECT_EQ(u->toString(), "https://api@[fe80::1%25en105n%3A]:8/x");
  auto again = uri::parseURL(u->toString());
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->Host, u->Host);
}

}  // namespace
