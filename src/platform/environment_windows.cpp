#include <windows.h>

#include "platform/platform.hpp"
#include "platform/wide_windows.hpp"

// Windows keeps the process environment in one block that
// SetEnvironmentVariableW edits in place; each variable is set at once, and
// nothing is left for apply. Every call walks the whole block (under wine,
// SetEnvironmentStringsW sets a new block's entries one by one as well), so
// thousands of new names take time in the square of their number whatever
// the program does (bench/wine_env_floor.c); what is in the program's hands
// is making one call per line.
namespace platform {
namespace {

// A value shorter than this many bytes has fewer UTF-16 characters than one
// variable can hold (32,767 with the closing NUL), and the system keeps it
// whole. A longer one goes through setEnv, which reads it back and refuses
// one the system keeps only in part.
constexpr std::size_t kWholeBelow = 32767;

}  // namespace

struct environmentUpdate::table {};

environmentUpdate::environmentUpdate() = default;
environmentUpdate::~environmentUpdate() = default;

text::status environmentUpdate::set(std::string_view name, std::string_view value) {
  if (value.size() >= kWholeBelow) return setEnv(name, value);
  if (name.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos) {
    return text::fail("setenv: invalid argument");
  }
  if (!SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str())) {
    return text::fail("setenv: " + systemErrorText(static_cast<int>(GetLastError())));
  }
  return {};
}

text::status environmentUpdate::apply() { return {}; }

}  // namespace platform
