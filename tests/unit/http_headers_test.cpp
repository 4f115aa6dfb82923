#include <gtest/gtest.h>

#include "api/headers.hpp"
#include "version.hpp"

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
    EXPECT_EQ(api::isValidHeaderValue(r.value), r.valid);
  }
}

TEST(HeaderValue, RefusalNamesTheFirstBadHeaderNeverItsValue) {
  api::headerList headers{{"Authorization", "Bearer se\ncret"}, {"X-Agent-Service-Token", "se\ncret"}};
  auto checked = api::checkHeaderValues(headers);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(),
            "refused header \"Authorization\": its value holds a control character");
  EXPECT_EQ(checked.error().message().find("cret"), std::string::npos);
  EXPECT_TRUE(api::checkHeaderValues({{"A", "fine"}, {"B", "\tfine too"}}));
}

TEST(Headers, SetReplacesEveryFieldOfTheNameIgnoringCase) {
  api::headerList headers{{"content-type", "a"}, {"Other", "x"}, {"CONTENT-TYPE", "b"}};
  api::setHeader(headers, "Content-Type", "application/json");
  EXPECT_EQ(headers, (api::headerList{{"Other", "x"}, {"Content-Type", "application/json"}}));
  EXPECT_EQ(api::findHeader(headers, "content-TYPE"), "application/json");
  EXPECT_EQ(api::findHeader(headers, "Missing"), std::nullopt);
  api::removeHeader(headers, "other");
  EXPECT_EQ(headers, (api::headerList{{"Content-Type", "application/json"}}));
}

TEST(Headers, WireOrderIsClientHeadersSortedSystemHeadersThenAcceptEncoding) {
  api::headerList system{{"X-Agent-Service-Token", "t"},
                         {"Referer", "http://a/"},
                         {"Content-Type", "application/json"},
                         {"Authorization", "Bearer t"}};
  auto wire = api::wireHeaders({"h:8080", "ua/1", 78}, system);
  EXPECT_EQ(wire, (api::headerList{{"Host", "h:8080"},
                                   {"User-Agent", "ua/1"},
                                   {"Content-Length", "78"},
                                   {"Authorization", "Bearer t"},
                                   {"Content-Type", "application/json"},
                                   {"Referer", "http://a/"},
                                   {"X-Agent-Service-Token", "t"},
                                   {"Accept-Encoding", "gzip"}}));
  auto noBody = api::wireHeaders({"h", "ua/1", std::nullopt}, {});
  EXPECT_EQ(noBody, (api::headerList{{"Host", "h"}, {"User-Agent", "ua/1"}, {"Accept-Encoding", "gzip"}}));
  EXPECT_EQ(api::wireHeaders({"h", "u", 0}, {})[2], (api::header{"Content-Length", "0"}));
}

TEST(Headers, UserAgentCarriesTheVersion) {
  EXPECT_EQ(api::userAgent(), std::string("orvanta-trigger/") + kOrvantaVersion);
}

}  // namespace
