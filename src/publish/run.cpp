#include "publish/run.hpp"

#include <string>

#include "api/trigger.hpp"
#include "platform/platform.hpp"
#include "publish/report.hpp"
#include "text/trim.hpp"

namespace publish {
namespace {

// The payload of a large manifest goes out in pieces of this size, so that
// the report is written in few large writes and never held whole.
constexpr std::size_t kWriteChunk = 1 << 20;

}  // namespace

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
  // The header goes out with the first piece of the payload, and the line
  // end with the last; pieces in between are written as they come, without
  // another copy. Only a large payload is split.
  manifest::writeIndentedForm(
      manifest,
      [&out](std::string_view piece) {
        if (!out.empty()) {
          out.append(piece);
          if (out.size() < kWriteChunk) return;
          platform::writeOut(out);
          out.clear();
          return;
        }
        if (piece.size() < kWriteChunk) {
          out.append(piece);  // the last piece: it goes out with the line end
          return;
        }
        platform::writeOut(piece);
      },
      kWriteChunk);
  out += '\n';
  platform::writeOut(out);
}

}  // namespace publish
