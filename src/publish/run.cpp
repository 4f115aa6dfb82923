#include "publish/run.hpp"

#include <string>

#include "api/trigger.hpp"
#include "platform/platform.hpp"
#include "publish/piece_writer.hpp"
#include "publish/report.hpp"
#include "text/trim.hpp"

namespace publish {

text::status runPublish(const shownGlobals& globalOpts, const publishOptions& opts) {
  auto manifest = manifest::loadManifest(opts.ManifestPath);
  if (!manifest) return text::fail(std::move(manifest.error()));
  if (opts.DryRun) {
    printDryRun(globalOpts, opts, *manifest);
    return {};
  }
  const std::string token(text::trim(platform::getEnv("AGENT_SERVICE_TOKEN")));
  if (token.empty()) return text::fail("missing token: set AGENT_SERVICE_TOKEN");
  auto created = api::createTrigger(opts.BaseURL, token, opts.Timeout, *manifest);
  if (!created) return text::fail(std::move(created.error()));
  printCreationReport(globalOpts.Profile, created->Response, created->RawBody);
  return {};
}

void printDryRun(const shownGlobals& globalOpts, const publishOptions& opts,
                 const manifest::triggerManifest& manifest) {
  std::string out = "Dry run. Request not sent.\nprofile: ";
  out.append(globalOpts.Profile).append("\n");
  if (!globalOpts.EnvPath.empty()) out.append("env: ").append(globalOpts.EnvPath).append("\n");
  out.append("manifest: ").append(opts.ManifestPath).append("\n");
  out.append("endpoint: ").append(buildEndpoint(opts.BaseURL)).append("\n");
  out.append("payload:\n");
  // The payload of a large manifest goes out in pieces, never held whole;
  // the line end follows its last piece.
  pieceWriter writer(std::move(out), false);
  manifest::writeIndentedForm(manifest, writer.sink(), kWriteChunk);
}

}  // namespace publish
