#include "cli/global_options.hpp"

#include "options/parser.hpp"
#include "text/trim.hpp"

namespace cli {

text::result<parsedGlobals> parseGlobalOptions(const std::vector<std::string>& args) {
  publish::globalOptions opts;
  options::optionSet set;
  set.addText("profile", opts.Profile, "Configuration profile name");
  set.addText("env", opts.EnvPath, "Path to an env file to load before running the command");
  auto remaining = set.parse(args);
  if (!remaining) return text::fail(remaining.error());
  opts.Profile = std::string(text::trim(opts.Profile));
  if (opts.Profile.empty()) opts.Profile = "default";
  return parsedGlobals{std::move(opts), std::move(*remaining)};
}

}  // namespace cli
