#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>

#include "platform/platform.hpp"
#include "platform/status_names_windows.hpp"
#include "platform/wide_windows.hpp"

// Windows: the wide (UTF-16) calls throughout, so that names, values and
// paths keep every character; files and pipes get bytes unchanged (the C
// runtime's text mode would turn LF into CR LF), a console gets UTF-16.
namespace platform {
namespace {

// The largest piece handed to one ReadFile or WriteFile call (a DWORD count).
constexpr std::size_t kMaxIo = 1U << 30;

// The system's text for `err`, when its message table has one.
std::optional<std::string> messageText(DWORD err) {
  wchar_t buffer[512];
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD n = FormatMessageW(flags, nullptr, err, 0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  // The table's texts end in CR LF (some in a blank too), which a message
  // line must not carry.
  while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' ')) --n;
  if (n == 0) return std::nullopt;
  return narrow(std::wstring_view(buffer, n));
}

std::string systemMessage(DWORD err) { return messageText(err).value_or("error " + std::to_string(err)); }

// Winsock's errors are numbered from 10000 to 11999; the security
// packages' (SSPI, Schannel) are HRESULTs of facility 9, failures
// (0x8009xxxx) and informational statuses (0x0009xxxx).
bool isWinsockError(DWORD err) { return err >= 10000 && err <= 11999; }
bool isSecurityStatus(DWORD err) { return ((err >> 16) & 0x7FFF) == 9; }

std::string hexCode(DWORD err) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(err));
  return hex;
}

// A Winsock or security status by its name and number, with the system's
// text where it has one: "WSAECONNRESET (10054): <text>",
// "SEC_E_ILLEGAL_MESSAGE (0x80090326): <text>".
std::string statusMessage(DWORD err) {
  const bool winsock = isWinsockError(err);
  const std::string code = winsock ? std::to_string(err) : hexCode(err);
  const std::string_view name = windowsStatusName(err);
  std::string out = name.empty() ? (winsock ? "Winsock error " : "security status ") + code
                                 : std::string(name) + " (" + code + ")";
  if (auto text = messageText(err)) out += ": " + *text;
  return out;
}

text::error pathError(std::string_view op, const std::string& path, DWORD err) {
  std::string message;
  message.append(op).append(" ").append(path).append(": ").append(systemMessage(err));
  return text::error(std::move(message));
}

HANDLE asHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The value, or nothing when the variable is not set. The last error is
// cleared first: a call that copies an empty value returns 0 as a failure
// does, and only ERROR_ENVVAR_NOT_FOUND tells the two apart.
std::optional<std::wstring> readVariable(const std::string& name) {
  const std::wstring wideName = widen(name);
  std::wstring value(128, L'\0');
  for (;;) {
    SetLastError(0);
    DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);  // n counts the terminating NUL when the buffer was too small
  }
}

// The value of `name` as the process's environment block holds it. The
// block keeps a value of any length that the parent gave, while
// GetEnvironmentVariableW may hand over only part of it: wine counts a
// value in 16 bits of bytes, so one of 32,768 characters or more reads cut
// to its length modulo 32,768 (empty at exactly 32,768), without an error.
// Entries whose name begins with "=" (the drives' directories) are skipped.
std::optional<std::wstring> blockValue(const std::wstring& name) {
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return std::nullopt;
  std::optional<std::wstring> found;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view e(entry);
    const std::size_t equals = e.find(L'=', 1);
    if (equals == std::wstring_view::npos || equals != name.size()) continue;
    if (CompareStringOrdinal(e.data(), static_cast<int>(equals), name.data(), static_cast<int>(name.size()),
                             TRUE) == CSTR_EQUAL) {
      found = std::wstring(e.substr(equals + 1));
      break;
    }
  }
  FreeEnvironmentStringsW(block);
  return found;
}

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

void writeConsole(HANDLE h, std::string_view data) {
  std::wstring text = widen(data);
  std::wstring_view rest(text);
  while (!rest.empty()) {
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1U << 14));
    if (!WriteConsoleW(h, rest.data(), piece, &written, nullptr) || written == 0) return;
    rest.remove_prefix(written);
  }
}

void writeAll(DWORD which, std::string_view data) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  if (isConsole(h)) return writeConsole(h, data);
  while (!data.empty()) {
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min(data.size(), kMaxIo));
    if (!WriteFile(h, data.data(), piece, &written, nullptr)) return;  // ignored by design
    data.remove_prefix(written);
  }
}

}  // namespace

std::string systemErrorText(int err) {
  const auto code = static_cast<DWORD>(err);
  if (isWinsockError(code) || isSecurityStatus(code)) return statusMessage(code);
  return systemMessage(code);
}

std::string getEnv(const std::string& name) {
  auto value = readVariable(name);
  return value ? narrow(*value) : std::string();
}

text::result<std::string> getEnvWhole(const std::string& name) {
  const std::wstring value = readVariable(name).value_or(std::wstring());
  const std::optional<std::wstring> whole = blockValue(widen(name));
  if (whole && *whole != value) {
    return text::fail("getenv: " + name + ": the system gave " + std::to_string(value.size()) +
                      " of the value's " + std::to_string(whole->size()) + " characters");
  }
  return narrow(value);
}

bool hasEnv(const std::string& name) { return readVariable(name).has_value(); }

text::status setEnv(std::string_view name, std::string_view value) {
  if (name.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos) {
    return text::fail("setenv: invalid argument");
  }
  // An empty value stays a set, empty variable (the C runtime's _putenv
  // would remove it instead).
  const std::wstring wideName = widen(name);
  const std::wstring wideValue = widen(value);
  if (!SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str())) {
    return text::fail("setenv: " + systemMessage(GetLastError()));
  }
  // The system may keep less than it was given without saying so (wine cuts
  // a value to 32,767 characters with the closing NUL, the limit of one
  // variable): what it kept is read back, and a shorter value is refused
  // rather than used.
  const std::string nameText(name);
  const std::wstring kept = readVariable(nameText).value_or(std::wstring());
  if (kept != wideValue) {
    return text::fail("setenv: " + nameText + ": the system kept " + std::to_string(kept.size()) +
                      " of the value's " + std::to_string(wideValue.size()) + " characters");
  }
  return {};
}

void unsetEnv(const std::string& name) { SetEnvironmentVariableW(widen(name).c_str(), nullptr); }

text::result<inputFile> inputFile::open(const std::string& path) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return text::fail(pathError("open", path, GetLastError()));
  return inputFile(reinterpret_cast<std::intptr_t>(h), path);
}

void inputFile::close() noexcept {
  if (Handle != -1) CloseHandle(asHandle(Handle));  // a failure to close is ignored
  Handle = -1;
}

std::size_t inputFile::sizeHint() const {
  LARGE_INTEGER size{};
  if (GetFileType(asHandle(Handle)) != FILE_TYPE_DISK || !GetFileSizeEx(asHandle(Handle), &size)) return 0;
  return size.QuadPart > 0 ? static_cast<std::size_t>(size.QuadPart) : 0;
}

text::result<std::size_t> inputFile::read(char* buffer, std::size_t size) {
  DWORD got = 0;
  if (ReadFile(asHandle(Handle), buffer, static_cast<DWORD>(std::min(size, kMaxIo)), &got, nullptr))
    return got;
  const DWORD err = GetLastError();
  // A pipe whose writer has gone ends like a file.
  if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;
  return text::fail(pathError("read", Path, err));
}

void writeOut(std::string_view data) { writeAll(STD_OUTPUT_HANDLE, data); }
void writeErr(std::string_view data) { writeAll(STD_ERROR_HANDLE, data); }

bool isTerminal(outputStream stream) {
  return isConsole(GetStdHandle(stream == outputStream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE));
}

void ignoreBrokenPipe() {}

void exitProcess(int status) { std::exit(status); }

}  // namespace platform
