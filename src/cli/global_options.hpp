#pragma once

#include <string>
#include <vector>

#include "publish/options.hpp"
#include "text/error.hpp"

namespace cli {

// The global options and the arguments after them (the command word first).
struct parsedGlobals {
  publish::globalOptions Options;
  std::vector<std::string> Remaining;
};

// Parses --profile and --env from the front of `args`. Profile is trimmed and
// "default" when nothing is left; EnvPath stays exactly as typed. A help
// request comes back as an error of kind helpRequest.
text::result<parsedGlobals> parseGlobalOptions(const std::vector<std::string>& args);

}  // namespace cli
