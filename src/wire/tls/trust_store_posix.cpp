#include "wire/tls/trust_store_posix.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string_view>

#include "platform/platform.hpp"

namespace wire {
namespace {

// The static program's places, first found wins: the hashed directory that
// Debian, Ubuntu, Alpine, SUSE and Arch keep (looking up the few
// certificates a chain needs costs less than parsing a whole bundle), then
// the bundle files: Debian, Ubuntu and Arch; RHEL, Fedora, CentOS, Rocky
// and Amazon Linux (two paths); Alpine; SUSE.
struct place {
  std::string_view Path;
  bool Directory;
};
constexpr std::array kPlaces{
    place{"/etc/ssl/certs", true},
    place{"/etc/ssl/certs/ca-certificates.crt", false},
    place{"/etc/pki/tls/certs/ca-bundle.crt", false},
    place{"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", false},
    place{"/etc/ssl/cert.pem", false},
    place{"/etc/ssl/ca-bundle.pem", false},
};

std::string systemReason(const std::string& operation, const std::string& path) {
  return operation + " " + path + ": " + platform::systemErrorText(errno);
}

// A file that can be opened for reading and is not a directory.
text::status readableFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text::fail(systemReason("open", path));
  struct stat info {};
  const bool directory = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  ::close(fd);
  if (directory) return text::fail("read " + path + ": " + platform::systemErrorText(EISDIR));
  return {};
}

// A directory that can be read; with `hashed`, one that holds at least one
// certificate under its hash name ("5ad8a5d6.0"), as OpenSSL looks them up.
text::status readableDirectory(const std::string& path, bool hashed) {
  struct closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, closer> dir(::opendir(path.c_str()));
  if (!dir) return text::fail(systemReason("open", path));
  if (!hashed) return {};
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    const bool hashName = name.size() >= 10 && name[8] == '.' &&
                          name.substr(0, 8).find_first_not_of("0123456789abcdef") == std::string_view::npos &&
                          name.substr(9).find_first_not_of("0123456789") == std::string_view::npos;
    if (hashName) return {};
  }
  return text::fail("no hashed certificates in " + path);
}

#ifdef ORVANTA_STATIC
text::result<trustLocations> systemLocations(const std::string& /*systemDirectory*/) {
  for (const place& p : kPlaces) {
    const std::string path(p.Path);
    if (p.Directory && readableDirectory(path, true)) return trustLocations{"", path};
    if (!p.Directory && readableFile(path)) return trustLocations{path, ""};
  }
  return text::fail("none of " + trustPlaces() + " holds certificates; set SSL_CERT_FILE or SSL_CERT_DIR");
}
#else
text::result<trustLocations> systemLocations(const std::string& systemDirectory) {
  if (auto found = readableDirectory(systemDirectory, true); !found) {
    return text::fail(
        found.error().message() +
        " (the Debian package ca-certificates provides them; or set SSL_CERT_FILE or SSL_CERT_DIR)");
  }
  return trustLocations{"", systemDirectory};
}
#endif

}  // namespace

std::string trustPlaces() {
  std::string list;
  for (const place& p : kPlaces) {
    if (!list.empty()) list += ", ";
    list += p.Path;
  }
  return list;
}

text::result<trustLocations> trustStoreLocations(const std::string& systemDirectory) {
  trustLocations chosen{platform::getEnv("SSL_CERT_FILE"), platform::getEnv("SSL_CERT_DIR")};
  if (chosen.File.empty() && chosen.Directory.empty()) return systemLocations(systemDirectory);
  if (!chosen.File.empty()) {
    if (auto ok = readableFile(chosen.File); !ok) return std::unexpected(ok.error());
  }
  if (!chosen.Directory.empty()) {
    if (auto ok = readableDirectory(chosen.Directory, false); !ok) return std::unexpected(ok.error());
  }
  return chosen;
}

}  // namespace wire
