/*
 * Gives the program its environment variables, file input, standard streams and process control
 * through POSIX calls. Failures of open, read and setenv come back as errors carrying the system's
 * text, while failed writes are dropped. Opens, reads and writes that a signal interrupts are
 * tried again. An inputFile carries its descriptor in Handle, and close resets that to -1, so
 * closing twice does no harm.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/platform.hpp"

// POSIX systems: file descriptors, errno and strerror.
namespace platform {
namespace {

std::string systemMessage(int err) { return std::strerror(err); }

text::error pathError(std::string_view op, const std::string& path, int err) {
  std::string message;
  message.append(op).append(" ").append(path).append(": ").append(systemMessage(err));
  return text::error(std::move(message));
}

void writeAll(int fd, std::string_view data) {
  // One write may take only part: if 4 of 10 bytes go out, the next turn sends the other 6.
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
  // Unset and empty both give ""; hasEnv tells them apart.
  return value == nullptr ? std::string() : std::string(value);
}

// POSIX hands every value over whole.
text::result<std::string> getEnvWhole(const std::string& name) { return getEnv(name); }

bool hasEnv(const std::string& name) { return std::getenv(name.c_str()) != nullptr; }

void unsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

text::status setEnv(std::string_view name, std::string_view value) {
  // c_str() below would end at an inner NUL and store a cut value, so such input is refused.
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

text::result<inputFile> inputFile::open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return text::fail(pathError("open", path, errno));
  return inputFile(fd, path);
}

void inputFile::close() noexcept {
  if (Handle >= 0) ::close(static_cast<int>(Handle));  // a failure to close is ignored
  Handle = -1;
}

std::size_t inputFile::sizeHint() const {
  struct stat info {};
  // Pipes and terminals have no useful st_size, so 0 can mean "unknown" as well as "empty".
  if (::fstat(static_cast<int>(Handle), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return 0;
  return static_cast<std::size_t>(info.st_size);
}

text::result<std::size_t> inputFile::read(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(Handle), buffer, size);
    // 0 means end of file; a count below size does not.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return text::fail(pathError("read", Path, errno));
  }
}

void writeOut(std::string_view data) { writeAll(STDOUT_FILENO, data); }
void writeErr(std::string_view data) { writeAll(STDERR_FILENO, data); }

bool isTerminal(outputStream stream) {
  return ::isatty(stream == outputStream::out ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

// With the signal ignored, writing to a closed pipe fails with EPIPE, which writeAll drops,
// instead of ending the process.
void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

void exitProcess(int status) { std::exit(status); }

}  // namespace platform
