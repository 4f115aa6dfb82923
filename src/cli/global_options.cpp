/*
 * Splits global options from the command and its arguments.
 */
#include "cli/global_options.hpp"

#include "options/parser.hpp"
#include "text/trim.hpp"

namespace cli {

text::result<parsedGlobals> parseGlobalOptions(const std::vector<std::string>& args) {
  globalOptions opts;
  options::optionSet set;
  set.addText("profile", opts.Profile);
  set.addText("env", opts.EnvPath);
  auto remaining = set.parse(args);
  // Passed on unwrapped, since the caller recognises a help request by the error's kind.
  if (!remaining) return text::fail(remaining.error());
  opts.Profile = std::string(text::trim(opts.Profile));
  // Tested after trimming, so a blank --profile also becomes "default".
  if (opts.Profile.empty()) opts.Profile = "default";
  return parsedGlobals{std::move(opts), std::move(*remaining)};
}

}  // namespace cli
