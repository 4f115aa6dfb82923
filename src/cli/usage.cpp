#include "cli/usage.hpp"

#include "cli/program_name.hpp"
#include "platform/platform.hpp"

namespace cli {
namespace {

// Everything after the synopsis line and the blank line that follows it. The
// text is fixed: it shows the built-in defaults whatever the environment
// holds.
constexpr std::string_view kUsageBody =
    "Reads a trigger manifest, validates it, and posts it to the Orvanta Trigger API.\n"
    "\n"
    "Expected manifest shape:\n"
    "  {\"service_name\":\"mail-incoming\",\"methods_of_invocation\":[\"webhook\",\"polling\"]}\n"
    "\n"
    "Global flags:\n"
    "  --profile string   Configuration profile name (default: default)\n"
    "  --env string       Path to an env file to load before running the command\n"
    "\n"
    "Publish flags:\n"
    "  --manifest string  Path to the trigger manifest JSON file (default: orvanta-trigger.json)\n"
    "  --base-url string  Base API URL without the resource path\n"
    "  --timeout duration HTTP timeout (default: 15s)\n"
    "  --dry-run          Validate and print the request without sending it\n";

std::string synopsis(std::string_view invocationPath) {
  return "Usage: " + programName(invocationPath) + " [global flags] publish [publish flags]\n\n";
}

}  // namespace

std::string usageText(std::string_view invocationPath) {
  return synopsis(invocationPath) + std::string(kUsageBody);
}

void printUsage(std::string_view invocationPath) {
  platform::writeErr(synopsis(invocationPath));
  platform::writeErr(kUsageBody);
}

}  // namespace cli
