#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wire/tls/trust_store_posix.hpp"

// Which certificates the Linux programs trust: SSL_CERT_FILE and
// SSL_CERT_DIR in place of the system's store, else the system's; every
// failure names the path tried and the system's reason.
namespace {

namespace fs = std::filesystem;

class TrustStore : public ::testing::Test {
 protected:
  // Other tests of the same process may have set the variables: each test
  // starts without them and leaves them as it found them.
  void SetUp() override {
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      const char* value = std::getenv(name);
      Saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    Dir = fs::temp_directory_path() / ("orvanta-trust-" + std::to_string(::getpid()));
    fs::create_directories(Dir / "hashed");
    fs::create_directories(Dir / "plain");
    std::ofstream(Dir / "ca.pem") << "not read here\n";
    std::ofstream(Dir / "hashed" / "5ad8a5d6.0") << "not read here\n";
    std::ofstream(Dir / "plain" / "ca.pem") << "not read here\n";
  }
  void TearDown() override {
    for (const auto& [name, value] : Saved) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    fs::remove_all(Dir);
  }
  std::string path(const char* name) const { return (Dir / name).string(); }
  fs::path Dir;
  std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

void setOrUnset(const char* name, const std::string& value) {
  if (value.empty())
    ::unsetenv(name);
  else
    ::setenv(name, value.c_str(), 1);
}

TEST_F(TrustStore, TheVariablesTakeThePlaceOfTheSystemStore) {
  struct row {
    std::string File, Dir;
    wire::trustLocations Want;
  };
  const row rows[] = {
      {path("ca.pem"), "", {path("ca.pem"), ""}},
      // A directory holding only a private CA trusts that CA alone.
      {"", path("plain"), {"", path("plain")}},
      {path("ca.pem"), path("hashed"), {path("ca.pem"), path("hashed")}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.File + " | " + r.Dir);
    setOrUnset("SSL_CERT_FILE", r.File);
    setOrUnset("SSL_CERT_DIR", r.Dir);
    auto got = wire::trustStoreLocations(path("hashed"));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->File, r.Want.File);
    EXPECT_EQ(got->Directory, r.Want.Directory);
  }
}

TEST_F(TrustStore, FailuresNameWhatWasTriedAndWhy) {
  struct row {
    std::string File, Dir, Want;
  };
  const row rows[] = {
      {path("none.pem"), "", "open " + path("none.pem") + ": No such file or directory"},
      {path("hashed"), "", "read " + path("hashed") + ": Is a directory"},
      {"", path("none"), "open " + path("none") + ": No such file or directory"},
      {"", path("ca.pem"), "open " + path("ca.pem") + ": Not a directory"},
      {path("ca.pem"), path("none"), "open " + path("none") + ": No such file or directory"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.File + " | " + r.Dir);
    setOrUnset("SSL_CERT_FILE", r.File);
    setOrUnset("SSL_CERT_DIR", r.Dir);
    auto got = wire::trustStoreLocations(path("hashed"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), r.Want);
  }
}

#ifndef ORVANTA_STATIC
// The dynamic program takes OpenSSL's own directory; one without hashed
// certificates (ca-certificates not installed) is named as the failure.
TEST_F(TrustStore, SystemDirectoryMustHoldHashedCertificates) {
  auto hashed = wire::trustStoreLocations(path("hashed"));
  ASSERT_TRUE(hashed) << hashed.error().message();
  EXPECT_EQ(hashed->File, "");
  EXPECT_EQ(hashed->Directory, path("hashed"));
  const std::string hint =
      " (the Debian package ca-certificates provides them; or set SSL_CERT_FILE or SSL_CERT_DIR)";
  for (const auto& [dir, want] :
       {std::pair{path("plain"), "no hashed certificates in " + path("plain") + hint},
        std::pair{path("none"), "open " + path("none") + ": No such file or directory" + hint}}) {
    SCOPED_TRACE(dir);
    auto got = wire::trustStoreLocations(dir);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), want);
  }
}
#endif

}  // namespace
