#include <gtest/gtest.h>

#include "http/request_headers.hpp"
#include "version.hpp"
#include "wire/headers.hpp"

namespace {

TEST(HeaderValue, ControlCharactersOtherThanTabAreRefused) {
  struct row {
    std::string value;
    bool valid;
  };
  const row rows[] = {
      {"Bearer abc", true},
      {"tab\tinside", true},
      {"", true},
      {"caf\xc3\xa9 \xff", true},
      {std::string("a\0b", 3), false},
      {"line\nfeed", false},
      {"carriage\rreturn", false},
      {"bell\a", false},
      {"\x1f", false},
      {"delete\x7f", false},
      {"~ printable !", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.value);
    EXPECT_EQ(wire::isValidHeaderValue(r.value), r.valid);
  }
}

TEST(HeaderValue, RefusalNamesTheFirstBadHeaderNeverItsValue) {
  wire::headerList headers{{"Authorization", "Bearer se\ncret"}, {"X-Agent-Service-Token", "se\ncret"}};
  auto checked = wire::checkHeaderValues(headers);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(),
            "refused header \"Authorization\": its value holds a control character");
  EXPECT_EQ(checked.error().message().find("cret"), std::string::npos);
  EXPECT_TRUE(wire::checkHeaderValues({{"A", "fine"}, {"B", "\tfine too"}}));
}

TEST(Headers, SetReplacesEveryFieldOfTheNameIgnoringCase) {
  wire::headerList headers{{"content-type", "a"}, {"Other", "x"}, {"CONTENT-TYPE", "b"}};
  wire::setHeader(headers, "Content-Type", "application/json");
  EXPECT_EQ(headers, (wire::headerList{{"Other", "x"}, {"Content-Type", "application/json"}}));
  EXPECT_EQ(wire::findHeader(headers, "content-TYPE"), "application/json");
  EXPECT_EQ(wire::findHeader(headers, "Missing"), std::nullopt);
  wire::removeHeader(headers, "other");
  EXPECT_EQ(headers, (wire::headerList{{"Content-Type", "application/json"}}));
}

TEST(Headers, WireOrderIsClientHeadersSortedSystemHeadersThenAcceptEncoding) {
  wire::headerList system{{"X-Agent-Service-Token", "t"},
                          {"Referer", "http://a/"},
                          {"Content-Type", "application/json"},
                          {"Authorization", "Bearer t"}};
  auto block = http::wireHeaders({"h:8080", "ua/1", 78}, system);
  EXPECT_EQ(block, (wire::headerList{{"Host", "h:8080"},
                                     {"User-Agent", "ua/1"},
                                     {"Content-Length", "78"},
                                     {"Authorization", "Bearer t"},
                                     {"Content-Type", "application/json"},
                                     {"Referer", "http://a/"},
                                     {"X-Agent-Service-Token", "t"},
                                     {"Accept-Encoding", "gzip"}}));
  auto noBody = http::wireHeaders({"h", "ua/1", std::nullopt}, {});
  EXPECT_EQ(noBody, (wire::headerList{{"Host", "h"}, {"User-Agent", "ua/1"}, {"Accept-Encoding", "gzip"}}));
  EXPECT_EQ(http::wireHeaders({"h", "u", 0}, {})[2], (wire::header{"Content-Length", "0"}));
}

TEST(Headers, UserAgentCarriesTheVersion) {
  EXPECT_EQ(http::userAgent(), std::string("orvanta-trigger/") + kOrvantaVersion);
}

// The declared length, "none" without one, or the words of the problem.
std::string declared(const wire::headerList& headers) {
  const auto length = wire::declaredLength(headers);
  if (!length) return length.error();
  return *length ? std::to_string(**length) : "none";
}

TEST(ContentLength, OneValidLengthOrAProblem) {
  const std::string invalid = "invalid Content-Length";
  const std::string conflicting = "conflicting Content-Length values ";
  struct row {
    wire::headerList headers;
    std::string want;
  };
  const std::vector<row> rows{
      {{}, "none"},
      {{{"Content-Type", "text/plain"}}, "none"},
      {{{"Content-Length", "0"}}, "0"},
      {{{"content-length", "5"}, {"CONTENT-LENGTH", "5"}}, "5"},
      {{{"Content-Length", "5, 5,5"}}, "5"},
      {{{"Content-Length", "005"}, {"Content-Length", "5"}}, "5"},
      {{{"Content-Length", " 78 , 78"}}, "78"},
      {{{"Content-Length", "9223372036854775807"}}, "9223372036854775807"},
      {{{"Content-Length", "5"}, {"Content-Length", "7"}}, conflicting + "5 and 7"},
      {{{"Content-Length", "5, 7"}}, conflicting + "5 and 7"},
      {{{"Content-Length", "5, 5"}, {"Content-Length", "10"}}, conflicting + "5 and 10"},
      {{{"Content-Length", "9223372036854775808"}}, invalid},
      {{{"Content-Length", "99999999999999999999999"}}, invalid},
      {{{"Content-Length", ""}}, invalid},
      {{{"Content-Length", "5,"}}, invalid},
      {{{"Content-Length", "+5"}}, invalid},
      {{{"Content-Length", "-5"}}, invalid},
      {{{"Content-Length", "5abc"}}, invalid},
      {{{"Content-Length", "0x5"}}, invalid},
      {{{"Content-Length", "5 5"}}, invalid},
      {{{"Content-Length", "5"}, {"Content-Length", "five"}}, invalid},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.headers.empty() ? "none" : r.headers.back().Value);
    EXPECT_EQ(declared(r.headers), r.want);
  }
}

}  // namespace
