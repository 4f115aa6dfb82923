#include <gtest/gtest.h>
#include <windows.h>

#include "platform/library.hpp"
#include "platform/platform.hpp"

// Loading system libraries while the program runs, with the system's own
// words in the messages.
namespace {

TEST(SharedLibrary, FindsAFunctionOfASystemLibrary) {
  auto kernel = platform::sharedLibrary::open("kernel32.dll");
  ASSERT_TRUE(kernel) << kernel.error().message();
  DWORD (*tick)() = nullptr;
  auto found = platform::functionBinder(*kernel).bind(tick, "GetTickCount").status();
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_NE(tick, nullptr);
}

// Only the system directory is searched: a name that is not there fails
// with the loader's code in the system's words.
TEST(SharedLibrary, MissingLibraryNamesItAndTheSystemsWords) {
  auto missing = platform::sharedLibrary::open("orvanta-missing.dll");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "load orvanta-missing.dll: " + platform::systemErrorText(ERROR_MOD_NOT_FOUND));
}

TEST(SharedLibrary, TheLibrariesTlsNeedsLoad) {
  auto loaded = platform::loadDelayedLibraries();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_NE(GetModuleHandleW(L"secur32.dll"), nullptr);
  EXPECT_NE(GetModuleHandleW(L"crypt32.dll"), nullptr);
}

}  // namespace
