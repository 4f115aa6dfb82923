#include "platform/platform.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

std::string systemMessage(int err) { return std::strerror(err); }

text::error pathError(std::string_view op, const std::string& path, int err) {
  std::string message;
  message.append(op).append(" ").append(path).append(": ").append(systemMessage(err));
  return text::error(std::move(message));
}

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // write failures are ignored by design
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string systemErrorText(int err) { return systemMessage(err); }

std::string getEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? std::string() : std::string(value);
}

bool hasEnv(const std::string& name) { return std::getenv(name.c_str()) != nullptr; }

text::status setEnv(std::string_view name, std::string_view value) {
  if (name.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos) {
    return text::fail("setenv: invalid argument");
  }
  std::string n(name);
  std::string v(value);
  if (::setenv(n.c_str(), v.c_str(), 1) != 0) {
    return text::fail("setenv: " + systemMessage(errno));
  }
  return {};
}

text::result<std::string> readFile(const std::string& path) {
  auto file = inputFile::open(path);
  if (!file) return text::fail(file.error());
  std::string content;
  // Grow geometrically; fstat gives a good first guess for regular files.
  std::size_t capacity = 1 << 16;
  content.resize(capacity);
  std::size_t used = 0;
  for (;;) {
    if (used == content.size()) content.resize(content.size() * 2);
    auto n = file->read(content.data() + used, content.size() - used);
    if (!n) return text::fail(n.error());
    if (*n == 0) break;
    used += *n;
  }
  content.resize(used);
  return content;
}

text::result<inputFile> inputFile::open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return text::fail(pathError("open", path, errno));
  return inputFile(fd, path);
}

inputFile::inputFile(int fd, std::string path) : Fd(fd), Path(std::move(path)) {}

inputFile::inputFile(inputFile&& other) noexcept : Fd(other.Fd), Path(std::move(other.Path)) {
  other.Fd = -1;
}

inputFile& inputFile::operator=(inputFile&& other) noexcept {
  if (this != &other) {
    if (Fd >= 0) ::close(Fd);
    Fd = other.Fd;
    Path = std::move(other.Path);
    other.Fd = -1;
  }
  return *this;
}

inputFile::~inputFile() {
  if (Fd >= 0) ::close(Fd);  // a failure to close is ignored
}

text::result<std::size_t> inputFile::read(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(Fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return text::fail(pathError("read", Path, errno));
  }
}

void writeOut(std::string_view data) { writeAll(STDOUT_FILENO, data); }
void writeErr(std::string_view data) { writeAll(STDERR_FILENO, data); }

void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

void exitProcess(int status) { std::exit(status); }

}  // namespace platform
