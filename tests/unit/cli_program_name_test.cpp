#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cli/program_name.hpp"
#include "cli/usage.hpp"

namespace {

struct nameCase {
  std::string Path;  // as typed: a backslash is a plain character
  std::string Name;
};

TEST(ProgramName, ReadsTheInvocationPathAsAWindowsPath) {
  const nameCase cases[] = {
      {"", "."},
      {"tool", "tool"},
      {"C:\\tools\\tool.exe", "tool.exe"},
      {".\\tool.exe", "tool.exe"},
      {"C:tool.exe", "tool.exe"},
      {"bin/tool/", "tool"},
      {"bin\\tool\\\\", "tool"},
      {"/usr/local/bin/orvanta-trigger", "orvanta-trigger"},
      {"a/b\\c", "c"},
      {"tool.tar.gz", "tool.tar.gz"},
      {"\\\\server\\share\\tool.exe", "tool.exe"},
      {"//server/share/tool.exe", "tool.exe"},
      {"\\\\server\\share", "\\"},
      {"\\\\server\\share\\", "\\"},
      {"\\\\server", "\\"},
      {"\\\\", "\\"},
      {"C:/", "\\"},
      {"C:", "\\"},
      {"C:\\", "\\"},
      {"/", "\\"},
      {"\\", "\\"},
      {"///", "\\"},
      {"\\tool", "tool"},
      {"x:y", "y"},
      {"\xc3\xa9:tool", "tool"},  // any one character before the colon is a drive
      {"\\\\?\\C:\\tools\\tool.exe", "tool.exe"},
      {"\\\\?\\C:", "\\"},
      {"\\\\?\\C:\\", "\\"},
      {"\\\\?", "\\"},
      {"\\\\?\\", "\\"},
      {"\\\\.\\pipe\\tool", "tool"},
      {"\\\\.\\pipe", "\\"},
      {"\\\\.", "\\"},
      {"//./C:/bin/tool.exe", "tool.exe"},
      {"\\??\\C:\\tool.exe", "tool.exe"},
      {"\\??\\C:", "\\"},
      {"\\??", "\\"},
      {"\\\\.\\UNC\\server\\share\\tool.exe", "tool.exe"},
      {"\\\\.\\unc\\server\\share\\tool.exe", "tool.exe"},
      {"//./UnC/server/share/bin/tool", "tool"},
      {"\\\\.\\UNC\\server\\share", "\\"},
      {"\\\\.\\UNC\\server", "\\"},
      {"\\\\.\\UNC", "\\"},
      {"\\\\.\\UNCX\\tool", "tool"},  // not the UNC form: "UNCX" is the device element
      {"\\\\.\\UNCX", "\\"},
      {"\\\\.x\\share\\tool", "tool"},  // a plain UNC path with host ".x"
      {"\\\\.x\\share", "\\"},
      {"\\?\\tool", "tool"},  // one separator and "?": no volume name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(cli::programName(c.Path), c.Name);
  }
}

TEST(UsageText, PutsTheProgramNameInTheFirstLine) {
  std::string usage = cli::usageText("C:\\tools\\tool.exe");
  EXPECT_EQ(usage.substr(0, usage.find('\n') + 2),
            "Usage: tool.exe [global flags] publish [publish flags]\n\n");
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 16);
  EXPECT_EQ(usage.find('\r'), std::string::npos);
}

}  // namespace
