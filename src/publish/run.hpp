#pragma once

#include <string_view>

#include "manifest/manifest.hpp"
#include "publish/options.hpp"
#include "text/error.hpp"

namespace publish {

// The global options as the reports show them: the profile, and the env
// file's path as typed (empty when none was loaded). The command line
// parses them; the views stay valid for the call they are passed to.
struct shownGlobals {
  std::string_view Profile;
  std::string_view EnvPath;
};

// The publish command: loads the manifest, then prints the dry-run report, or
// sends the create request with the token from AGENT_SERVICE_TOKEN and prints
// the creation report. Prints nothing when it fails.
text::status runPublish(const shownGlobals& globalOpts, const publishOptions& opts);

// Writes the dry-run report to standard output.
void printDryRun(const shownGlobals& globalOpts, const publishOptions& opts,
                 const manifest::triggerManifest& manifest);

}  // namespace publish
