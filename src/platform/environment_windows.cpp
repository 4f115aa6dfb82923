#include "platform/platform.hpp"

// Windows keeps the process environment in one block that
// SetEnvironmentVariableW edits in place; each variable is set at once, with
// setEnv's checks, and nothing is left for apply.
namespace platform {

struct environmentUpdate::table {};

environmentUpdate::environmentUpdate() = default;
environmentUpdate::~environmentUpdate() = default;

text::status environmentUpdate::set(std::string_view name, std::string_view value) {
  return setEnv(name, value);
}

text::status environmentUpdate::apply() { return {}; }

}  // namespace platform
