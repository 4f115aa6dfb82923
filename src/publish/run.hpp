#pragma once

#include "manifest/manifest.hpp"
#include "publish/options.hpp"
#include "text/error.hpp"

namespace publish {

// The publish command: loads the manifest, then prints the dry-run report, or
// sends the create request with the token from AGENT_SERVICE_TOKEN and prints
// the creation report. Prints nothing when it fails.
text::status runPublish(const globalOptions& globalOpts, const publishOptions& opts);

// Writes the dry-run report to standard output.
void printDryRun(const globalOptions& globalOpts, const publishOptions& opts,
                 const manifest::triggerManifest& manifest);

}  // namespace publish
