#include "manifest/manifest.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/system_texts.hpp"
#include "support/temp_file.hpp"

namespace {

using manifest::triggerManifest;
using methods = json::textList;

struct loadCase {
  std::string Content;
  std::string Message;  // "" when the manifest loads
  std::string Name;
  methods Methods;
};

TEST(Manifest, LoadsOrFailsInTheOrderOfItsChecks) {
  const std::string nested9999 = std::string(9999, '[') + std::string(9999, ']');
  const std::string nested10000 = std::string(10000, '[') + std::string(10000, ']');
  const loadCase cases[] = {
      {"", "decode manifest: EOF", "", {}},
      {"  \n\r\n\t ", "decode manifest: EOF", "", {}},
      {"{\"service_name\":\"a\"", "decode manifest: unexpected EOF", "", {}},
      {"\xEF\xBB\xBF{\"service_name\":\"a\"}",
       "decode manifest: invalid character '\xC3\xAF' looking for beginning of value",
       "",
       {}},
      {"{\"service_name\":\"a\",\"methods_of_invocation\":[\"b\",]}",
       "decode manifest: invalid character ']' looking for beginning of value",
       "",
       {}},
      {"{\"service_name\":\"a\"}}",
       "decode manifest: invalid character '}' looking for beginning of value",
       "",
       {}},
      {"{\"service_name\":\"a\"} {\"service_name\":\"b\"}",
       "decode manifest: unexpected trailing JSON content",
       "",
       {}},
      {"{\"service_name\":\"a\"} 12x", "decode manifest: unexpected trailing JSON content", "", {}},
      {"{\"service_name\":\"a\"} [", "decode manifest: unexpected EOF", "", {}},
      {"{\"service_name\":\"a\"} 1e400",
       "decode manifest: json: cannot unmarshal number 1e400 into value of type double",
       "",
       {}},
      {"{\"service_name\":\"a\"}\n \r\n  ", "", "a", {}},
      {"{\"service_name\":\"a\",\"owner\":1}", "decode manifest: json: unknown field \"owner\"", "", {}},
      {"{\"service_name\":\"a\",\"owner\":null}", "decode manifest: json: unknown field \"owner\"", "", {}},
      {"{\"service_name\":\"a\",\"owner\":{\"x\":[1]}}",
       "decode manifest: json: unknown field \"owner\"",
       "",
       {}},
      {"{\"service_name\":\"a\",\"owner\":1,\"service_name\":5}",
       "decode manifest: json: unknown field \"owner\"",
       "",
       {}},
      {"{\"service_name\":5,\"owner\":1}",
       "decode manifest: json: cannot unmarshal number into field triggerManifest.service_name of type text",
       "",
       {}},
      {"{\"service_name\":5} trailing",
       "decode manifest: json: cannot unmarshal number into field triggerManifest.service_name of type text",
       "",
       {}},
      {"{\"SERVICE_NAME\":\"a\"}", "", "a", {}},
      {"{\"service_name\":\"a\",\"Service_Name\":\"b\"}", "", "b", {}},
      {"{\"\xC5\xBF"
       "ervice_name\":\"long s\"}",
       "",
       "long s",
       {}},
      {"{\"service_name\":\"a\",\"service_name\":null}", "", "a", {}},
      {"{\"service\\u005fname\":\"escaped\"}", "", "escaped", {}},
      {"{\"service_name\":null}",
       "validate manifest: service_name is required and must be a non-empty string",
       "",
       {}},
      {"{}", "validate manifest: service_name is required and must be a non-empty string", "", {}},
      {"null", "validate manifest: service_name is required and must be a non-empty string", "", {}},
      {"[]", "decode manifest: json: cannot unmarshal array into value of type triggerManifest", "", {}},
      {"\"mail\"",
       "decode manifest: json: cannot unmarshal string into value of type triggerManifest",
       "",
       {}},
      {"42", "decode manifest: json: cannot unmarshal number into value of type triggerManifest", "", {}},
      {"true", "decode manifest: json: cannot unmarshal bool into value of type triggerManifest", "", {}},
      {"{\"service_name\":\"a\",\"methods_of_invocation\":\"webhook\"}",
       "decode manifest: json: cannot unmarshal string into field triggerManifest.methods_of_invocation of "
       "type list of texts",
       "",
       {}},
      {"{\"service_name\":\"a\",\"methods_of_invocation\":[\"webhook\",7]}",
       "decode manifest: json: cannot unmarshal number into field triggerManifest.methods_of_invocation of "
       "type text",
       "",
       {}},
      {"{\"service_name\":\"a\",\"methods_of_invocation\":[{\"kind\":\"x\"}]}",
       "decode manifest: json: cannot unmarshal object into field triggerManifest.methods_of_invocation of "
       "type text",
       "",
       {}},
      {"{\"service_name\":\"a\",\"methods_of_invocation\":[\"x\",null]}",
       "validate manifest: methods_of_invocation[1] must be a non-empty string",
       "",
       {}},
      {"{\"service_name\":\"a\",\"methods_of_invocation\":[\"ok\",\"  \"]}",
       "validate manifest: methods_of_invocation[1] must be a non-empty string",
       "",
       {}},
      {"{\"service_name\":\" \",\"methods_of_invocation\":[\"\"]}",
       "validate manifest: service_name is required and must be a non-empty string",
       "",
       {}},
      {"{\"service_name\":\"  mail  \",\"methods_of_invocation\":[\" webhook \"]}", "", "mail", {"webhook"}},
      {"{\"service_name\":\"\xC2\xA0mail\xE3\x80\x80\"}", "", "mail", {}},
      {"{\"service_name\":\"\xE2\x80\x8Bmail \"}", "", "\xE2\x80\x8Bmail", {}},
      {"{\"service_name\":\"\xEF\xBB\xBFmail\"}", "", "\xEF\xBB\xBFmail", {}},
      {"{\"service_name\":\"a\",\"methods_of_invocation\":null}", "", "a", {}},
      {"{\"service_name\":\"a\",\"methods_of_invocation\":[\"webhook\",\"webhook\"]}",
       "",
       "a",
       {"webhook", "webhook"}},
      {"{\"service_name\":\"\xFF\"}", "", "\xEF\xBF\xBD", {}},
      // Methods are trimmed in validation; duplicates and nulls give the
      // messages of a full check, in the same order.
      {"{\"service_name\":\"a\",\"methods_of_invocation\":[\" \\t webhook\\n\",\"\\u2028poll\\u2029\"]}",
       "",
       "a",
       {"webhook", "poll"}},
      {"{\"service_name\":\"a\",\"methods_of_invocation\":[\"ok\",\"\\u00a0\\u3000\",\"x\",\"\"]}",
       "validate manifest: methods_of_invocation[1] must be a non-empty string",
       "",
       {}},
      {"{\"service_name\":\"\",\"methods_of_invocation\":[\"ok\",\" \"]}",
       "validate manifest: service_name is required and must be a non-empty string",
       "",
       {}},
      {"{\"methods_of_invocation\":[\" \"],\"service_name\":\"a\",\"Methods_Of_Invocation\":[\" x \",\"y\"]}",
       "",
       "a",
       {"x", "y"}},
      {"{\"service_name\":\"a\",\"methods_of_invocation\":[\"x\",\"\",\"z\"],\"methods_of_invocation\":["
       "\"y\"]}",
       "",
       "a",
       {"y"}},
      {"{\"service_name\":\"a\",\"methods_of_invocation\":[\" "
       "\",\"b\"],\"methods_of_invocation\":[null,\"c\"]}",
       "validate manifest: methods_of_invocation[0] must be a non-empty string",
       "",
       {}},
      // A later array keeps, at a null, what the earlier one held there,
      // and lengthens the list with empty texts.
      {"{\"service_name\":\"a\",\"methods_of_invocation\":[\" x\"],\"methods_of_invocation\":[null,\"y\"]}",
       "",
       "a",
       {"x", "y"}},
      {"{\"service_name\":\"a\",\"methods_of_invocation\":[\"x\"],\"methods_of_invocation\":[null,null]}",
       "validate manifest: methods_of_invocation[1] must be a non-empty string",
       "",
       {}},
      {"{\"service_name\":\"a\",\"methods_of_invocation\":[\"\"],\"methods_of_invocation\":null}",
       "",
       "a",
       {}},
      {"{\"service_name\":\"a\",\"methods_of_invocation\":[\"b\",null,\" \"]}",
       "validate manifest: methods_of_invocation[1] must be a non-empty string",
       "",
       {}},
      {"{\"service_name\":\"a\",\"methods_of_invocation\":[\"\\u00ff \",\"\\udc00\"]}",
       "",
       "a",
       {"\xC3\xBF", "\xEF\xBF\xBD"}},
      {"{\"owner\":" + nested10000 + "}",
       "decode manifest: invalid character '[' exceeded max depth",
       "",
       {}},
      {"{\"owner\":" + nested9999 + "}", "decode manifest: json: unknown field \"owner\"", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Content.substr(0, 80));
    tempFile file(c.Content);
    auto loaded = manifest::loadManifest(file.path());
    if (!c.Message.empty()) {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().message(), c.Message);
      continue;
    }
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->ServiceName, c.Name);
    ASSERT_TRUE(loaded->MethodsOfInvocation.has_value());
    EXPECT_EQ(*loaded->MethodsOfInvocation, c.Methods);
  }
}

TEST(Manifest, ContextWrapsTheCause) {
  tempFile file("{\"service_name\":5}");
  auto loaded = manifest::loadManifest(file.path());
  ASSERT_FALSE(loaded);
  ASSERT_NE(loaded.error().cause(), nullptr);
  EXPECT_EQ(loaded.error().cause()->message(),
            "json: cannot unmarshal number into field triggerManifest.service_name of type text");
}

TEST(Manifest, ReadFailuresNameTheOperationAndPath) {
  auto missing = manifest::loadManifest("/nonexistent-dir/trigger.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "read manifest: open /nonexistent-dir/trigger.json: " + systemTexts::missingDirectory());
  auto empty = manifest::loadManifest("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "read manifest: open : " + systemTexts::emptyPath());
  const std::string dir = std::filesystem::temp_directory_path().string();
  auto directory = manifest::loadManifest(dir);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "read manifest: " + systemTexts::directoryAsFile(dir));
}

TEST(Manifest, ValidateTrimsAndFillsTheList) {
  triggerManifest m{"  svc\t", std::nullopt};
  ASSERT_TRUE(manifest::validateManifest(m));
  EXPECT_EQ(m.ServiceName, "svc");
  EXPECT_EQ(m.MethodsOfInvocation, std::optional<methods>(methods{}));
  triggerManifest bad{"svc", methods{"a", " b ", "\n"}};
  auto result = manifest::validateManifest(bad);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "validate manifest: methods_of_invocation[2] must be a non-empty string");
}

TEST(Manifest, CompactAndIndentedForms) {
  const triggerManifest m{"mail-incoming", methods{"webhook", "polling"}};
  EXPECT_EQ(manifest::compactForm(m).value(),
            "{\"service_name\":\"mail-incoming\",\"methods_of_invocation\":[\"webhook\",\"polling\"]}");
  EXPECT_EQ(manifest::indentedForm(m).value(),
            "{\n  \"service_name\": \"mail-incoming\",\n  \"methods_of_invocation\": [\n    \"webhook\",\n"
            "    \"polling\"\n  ]\n}");
  const triggerManifest empty{"a", methods{}};
  EXPECT_EQ(manifest::compactForm(empty).value(), "{\"service_name\":\"a\",\"methods_of_invocation\":[]}");
}

}  // namespace
