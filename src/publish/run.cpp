/*
 * Runs a publish as a chain in which the first failure returns its error: manifest, then token,
 * then request, so a bad manifest is reported before a missing token.
 */
#include "publish/run.hpp"

#include <string>

#include "api/trigger.hpp"
#include "platform/platform.hpp"
#include "publish/report.hpp"
#include "text/trim.hpp"

namespace publish {

text::status runPublish(const shownGlobals& globalOpts, const publishOptions& opts) {
  auto manifest = manifest::loadManifest(opts.ManifestPath);
  if (!manifest) return text::fail(std::move(manifest.error()));
  // Returning before the token is read lets a dry run work without one.
  if (opts.DryRun) {
    printDryRun(globalOpts, opts, *manifest);
    return {};
  }
  // A token the system hands over cut is refused, never sent in part.
  auto read = platform::getEnvWhole("AGENT_SERVICE_TOKEN");
  if (!read) return text::fail(std::move(read.error()));
  const std::string token(text::trim(*read));
  // An unset variable reads as "" and ends here too.
  if (token.empty()) return text::fail("missing token: set AGENT_SERVICE_TOKEN");
  auto created = api::createTrigger(opts.BaseURL, token, opts.Timeout, *manifest);
  if (!created) return text::fail(std::move(created.error()));
  printCreationReport(globalOpts.Profile, created->Response, created->RawBody);
  return {};
}

}  // namespace publish
