#pragma once

#include "publish/options.hpp"
#include "publish/report.hpp"
#include "text/error.hpp"

namespace publish {

// The publish command: loads the manifest, then prints the dry-run report, or
// sends the create request with the token from AGENT_SERVICE_TOKEN and prints
// the creation report. Prints nothing when it fails.
text::status runPublish(const shownGlobals& globalOpts, const publishOptions& opts);

}  // namespace publish
