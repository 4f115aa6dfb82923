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
  auto length = platform::findFunction<std::size_t(const char*)>(*libc, "strlen");
  ASSERT_TRUE(length) << length.error().message();
  EXPECT_EQ((*length)("four"), 4U);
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
  auto missing = libc->find("orvanta_no_such_function");
  ASSERT_FALSE(missing);
  const std::string& message = missing.error().message();
  EXPECT_TRUE(message.starts_with("load libc.so.6: ")) << message;
  EXPECT_TRUE(message.ends_with("undefined symbol: orvanta_no_such_function")) << message;
}

}  // namespace
