#pragma once

#include <string>
#include <vector>

#include "text/error.hpp"

namespace cli {

// The global options as parsed before the command word. Profile is trimmed
// and never empty; EnvPath is exactly as typed (empty: no env file).
struct globalOptions {
  std::string Profile = "default";
  std::string EnvPath;
};

// The global options and the arguments after them (the command word first).
struct parsedGlobals {
  globalOptions Options;
  std::vector<std::string> Remaining;
};

// Parses --profile and --env from the front of `args`. Profile is trimmed and
// "default" when nothing is left; EnvPath stays exactly as typed. A help
// request comes back as an error of kind helpRequest.
text::result<parsedGlobals> parseGlobalOptions(const std::vector<std::string>& args);

}  // namespace cli
