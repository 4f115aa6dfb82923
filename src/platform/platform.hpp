#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "text/error.hpp"

// The only layer that talks to the operating system: environment, files,
// standard streams and process exit. One implementation per system
// (platform_posix.cpp, platform_windows.cpp); texts are UTF-8 on both.
namespace platform {

// The value of an environment variable; an unset variable reads as "".
std::string getEnv(const std::string& name);

// getEnv() for a value that must arrive whole (the token): a value that the
// system hands over only in part (Windows) fails with "getenv: <name>: the
// system gave <n> of the value's <m> characters", naming the variable and
// never its value.
text::result<std::string> getEnvWhole(const std::string& name);

// True when the variable is set (possibly to the empty text).
bool hasEnv(const std::string& name);

// Sets a variable of the running process, replacing any earlier value.
// Failures read "setenv: <reason>"; a NUL byte in the name or the value gives
// "setenv: invalid argument"; a value the system keeps only in part (Windows)
// gives "setenv: <name>: the system kept <n> of the value's <m> characters".
text::status setEnv(std::string_view name, std::string_view value);

// Sets many variables of the running process together, for a caller that
// has thousands to set: `set` checks one assignment and fails as setEnv would
// (a later one of a name replaces an earlier one), and `apply` puts every
// assignment checked so far into the environment, so that getenv, the
// system's libraries and a later setEnv see them. Where each setEnv scans
// the whole environment (glibc), the assignments are gathered in a table and
// the environment is rebuilt once, in time linear in its size; on Windows
// `set` sets the variable at once and `apply` has nothing left to do.
// Failures of `apply` read "setenv: <reason>".
class environmentUpdate {
 public:
  environmentUpdate();
  environmentUpdate(const environmentUpdate&) = delete;
  environmentUpdate& operator=(const environmentUpdate&) = delete;
  ~environmentUpdate();

  text::status set(std::string_view name, std::string_view value);
  text::status apply();

 private:
  struct table;
  std::unique_ptr<table> Table;
};

// Removes a variable from the running process; an unset one stays unset.
void unsetEnv(const std::string& name);

// The operating system's text for the error number `err`: errno's on POSIX
// systems, a Win32 or Winsock error code's on Windows (from the system's
// message table, without the trailing line end).
std::string systemErrorText(int err);

// Reads a whole file. Failures read "open <path>: <system message>" or
// "read <path>: <system message>".
text::result<std::string> readFile(const std::string& path);

// A whole file's bytes, which the program may change in place: the changes
// are its own and never reach the file.
struct fileBytes {
  std::shared_ptr<void> Owner;  // keeps the bytes
  std::span<char> Bytes;
};

// Loads a whole file to be read and changed in place. A regular file of
// kMapFrom bytes or more is mapped where the system allows it: its pages
// are read as they are first looked at and copied only where they are
// written, so a large file is neither copied whole nor held twice. Anything
// else (a small file, a pipe, a device, a system that refuses the mapping)
// is read as by readFile, with its failures.
text::result<fileBytes> loadFile(const std::string& path);
inline constexpr std::size_t kMapFrom = std::size_t{1} << 20;

// A file opened for sequential reading; closed when the object goes away.
class inputFile {
 public:
  // Opens `path`; failures read "open <path>: <system message>".
  static text::result<inputFile> open(const std::string& path);

  inputFile(inputFile&&) noexcept;
  inputFile& operator=(inputFile&&) noexcept;
  ~inputFile();

  // Reads up to `size` bytes; 0 means end of file. Failures read
  // "read <path>: <system message>".
  text::result<std::size_t> read(char* buffer, std::size_t size);

  // The size of a regular file as the system reports it, else 0: a first
  // guess for reading it whole.
  std::size_t sizeHint() const;

  // The file's first `size` bytes (at most its size) mapped copy-on-write,
  // or nullopt when the system will not map it. The mapping stays valid
  // after the file is closed.
  std::optional<fileBytes> mapWhole(std::size_t size) const;

 private:
  inputFile(std::intptr_t handle, std::string path);
  void close() noexcept;
  std::intptr_t Handle = -1;  // a file descriptor, or a Windows HANDLE; -1 for none
  std::string Path;
};

// Write to standard output / standard error; write failures are ignored.
void writeOut(std::string_view data);
void writeErr(std::string_view data);

// The two standard streams the program writes to.
enum class outputStream { out, err };

// True when `stream` is attached to a terminal (a console on Windows; asked
// anew on each call).
bool isTerminal(outputStream stream);

// Makes a write to a pipe whose reader has gone fail like any other write
// (and so be ignored) instead of ending the process with a signal. Called
// once at start-up; Windows has no such signal, and nothing to do.
void ignoreBrokenPipe();

// Ends the process with `status`. Output is written unbuffered, so nothing
// is left to flush.
[[noreturn]] void exitProcess(int status);

}  // namespace platform
