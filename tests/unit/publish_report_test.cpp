/*
 * Checks the text that printCreationReport writes to standard output, captured by reportOf and
 * compared as one string. The heading lines come from the response record, while the block under
 * "response:" is the raw body laid out by indentJSON. The two are independent inputs, so a test
 * can pair an empty record with any body.
 */
#include <gtest/gtest.h>

#include "publish/report.hpp"

namespace {

using methods = std::optional<json::textList>;

TEST(CreationReport, FormatMethods) {
  struct row {
    methods input;
    std::string want;
  };
  // Texts are joined without quoting, so one text "a, b" reads like two. No list, an empty list
  // and a list of one empty text all print "[]".
  const std::vector<row> rows{
      {std::nullopt, "[]"},
      {json::textList{}, "[]"},
      {json::textList{"webhook"}, "[webhook]"},
      {json::textList{"webhook", "polling"}, "[webhook, polling]"},
      {json::textList{"a", "", "b"}, "[a, , b]"},
      {json::textList{""}, "[]"},
      {json::textList{"a, b"}, "[a, b]"},
      {json::textList{" x ", "\"q\""}, "[ x , \"q\"]"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.want);
    EXPECT_EQ(publish::formatMethods(r.input), r.want);
  }
}

TEST(CreationReport, IndentJSONKeepsTextAndFallsBackToTheRawBody) {
  struct row {
    std::string raw;
    std::string want;
  };
  const std::vector<row> rows{
      {"{ }", "{}"},
      {"  \n{\"a\":[1.50,1e3,\"<&>\\u00e9\"]}\r\n",
       "{\n  \"a\": [\n    1.50,\n    1e3,\n    \"<&>\\u00e9\"\n  ]\n}\r\n"},
      {"{\"a\":1,\"a\":2}", "{\n  \"a\": 1,\n  \"a\": 2\n}"},
      {"not json", "not json"},
      {"{\"a\":1}{}", "{\"a\":1}{}"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.raw);
    EXPECT_EQ(publish::indentJSON(r.raw), r.want);
  }
}

std::string reportOf(std::string_view profile, const api::createTriggerResponse& response,
                     std::string_view body) {
  // GoogleTest allows one stdout capture at a time, so each must be collected before the next
  // begins.
  testing::internal::CaptureStdout();
  publish::printCreationReport(profile, response, body);
  return testing::internal::GetCapturedStdout();
}

TEST(CreationReport, WorkedExample) {
  api::createTriggerResponse response{"trg-001", "mail-incoming", json::textList{"webhook", "polling"}};
  EXPECT_EQ(
      reportOf(
          "default", response,
          R"({"id":"trg-001","service_name":"mail-incoming","methods_of_invocation":["webhook","polling"]})"),
      "Trigger created successfully.\n"
      "profile: default\n"
      "id: trg-001\n"
      "service_name: mail-incoming\n"
      "methods_of_invocation: [webhook, polling]\n"
      "\n"
      "response:\n"
      "{\n"
      "  \"id\": \"trg-001\",\n"
      "  \"service_name\": \"mail-incoming\",\n"
      "  \"methods_of_invocation\": [\n"
      "    \"webhook\",\n"
      "    \"polling\"\n"
      "  ]\n"
      "}\n");
}

TEST(CreationReport, AbsentValuesAndNestedContainers) {
  // An empty id leaves its line out, while an empty service name still prints its label. The
  // body's own line feed is kept and the report adds another, hence the two at the end.
  EXPECT_EQ(
      reportOf(
          "default", {},
          "{\"methods_of_invocation\": null, \"extra\": {\"a\": [], \"b\": { }, \"c\": [1, \"x,y\"]}}\n"),
      "Trigger created successfully.\n"
      "profile: default\n"
      "service_name: \n"
      "methods_of_invocation: []\n"
      "\n"
      "response:\n"
      "{\n"
      "  \"methods_of_invocation\": null,\n"
      "  \"extra\": {\n"
      "    \"a\": [],\n"
      "    \"b\": {},\n"
      "    \"c\": [\n"
      "      1,\n"
      "      \"x,y\"\n"
      "    ]\n"
      "  }\n"
      "}\n"
      "\n");
}

TEST(CreationReport, EmptyBodyLeavesOutTheResponseBlock) {
  EXPECT_EQ(
      reportOf("staging", {"", " s ", std::nullopt}, ""),
      "Trigger created successfully.\nprofile: staging\nservice_name:  s \nmethods_of_invocation: []\n");
}

TEST(CreationReport, ResponseBlockOfAnyLengthOrNoJSON) {
  const std::string head =
      "Trigger created successfully.\nprofile: p\nservice_name: \nmethods_of_invocation: []\n";
  // Three thousand levels lay out to about 18 MB, many write pieces.
  const std::string deep =
      std::string(3000, '[') + "\"" + std::string(3 << 20, 'z') + "\"" + std::string(3000, ']');
  struct row {
    // Traced in place of the body, which can be megabytes long.
    const char* Label;
    std::string Body;
  };
  const row rows[] = {
      {"not JSON", "{\"a\":"},
      {"two values", "{} {}\n"},
      {"deep, with a long string", deep + "\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Label);
    const std::string got = reportOf("p", {}, r.Body);
    // indentJSON supplies the expected block, so this checks that printing loses or repeats
    // nothing; the layout itself is checked by the tests above.
    const std::string want = head + "\nresponse:\n" + publish::indentJSON(r.Body) + "\n";
    EXPECT_EQ(got.size(), want.size());
    // Compared as a boolean so that a mismatch does not print both huge strings.
    EXPECT_TRUE(got == want);
  }
}

}  // namespace
