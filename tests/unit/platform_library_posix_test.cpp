#include <gtest/gtest.h>

#include <cstring>

#include "platform/library.hpp"

// Loading libraries while the program runs, with the loader's own reasons in
// the messages.
namespace {

TEST(SharedLibrary, FindsAFunctionOfALoadedLibrary) {
  // The C library is always there, and loading it again costs nothing.
  auto libc = platform::sharedLibrary::open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error().message();
  EXPECT_EQ(libc->name(), "libc.so.6");
  std::size_t (*length)(const char*) = nullptr;
  int (*compare)(const char*, const char*) = nullptr;
  auto found = platform::functionBinder(*libc).bind(length, "strlen").bind(compare, "strcmp").status();
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(length("four"), 4U);
  EXPECT_EQ(compare("a", "a"), 0);
}

TEST(SharedLibrary, MissingLibraryNamesItAndTheReason) {
  auto missing = platform::sharedLibrary::open("liborvanta-missing.so.0");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "load liborvanta-missing.so.0: liborvanta-missing.so.0: cannot open shared object file: "
            "No such file or directory");
}

TEST(SharedLibrary, MissingSymbolNamesIt) {
  auto libc = platform::sharedLibrary::open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error().message();
  void (*first)() = nullptr;
  void (*second)() = nullptr;
  auto missing = platform::functionBinder(*libc)
                     .bind(first, "orvanta_no_such_function")
                     .bind(second, "orvanta_nor_this_one")
                     .status();
  ASSERT_FALSE(missing);
  EXPECT_EQ(first, nullptr);
  // The first failure is the one kept.
  const std::string& message = missing.error().message();
  EXPECT_TRUE(message.starts_with("load libc.so.6: ")) << message;
  EXPECT_TRUE(message.ends_with("undefined symbol: orvanta_no_such_function")) << message;
}

}  // namespace
