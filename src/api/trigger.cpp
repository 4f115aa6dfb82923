#include "api/trigger.hpp"

namespace api {

text::result<createTriggerResult> createTrigger(std::string_view, std::string_view, std::chrono::nanoseconds,
                                                const manifest::triggerManifest&) {
  return text::fail("send request: sending is not available in this build yet; use --dry-run");
}

}  // namespace api
