#include "publish/report.hpp"

#include "json/json.hpp"
#include "platform/platform.hpp"
#include "publish/piece_writer.hpp"
#include "text/controls.hpp"
#include "uri/url.hpp"

namespace publish {

std::string formatMethods(const std::optional<json::textList>& methods) {
  std::string shown = "[";
  if (methods) {
    for (std::size_t i = 0; i < methods->size(); ++i) {
      if (i > 0) shown += ", ";
      shown += (*methods)[i];
    }
  }
  return shown + "]";
}

std::string indentJSON(std::string_view raw) {
  auto laidOut = json::layout(raw);
  return laidOut ? std::move(*laidOut) : std::string(raw);
}

namespace {

// Writes `head`, then the response block for `rawBody` as indentJSON lays
// it out. The layout of a deeply nested answer is mostly indentation and can
// be thousands of times the answer's size, so it goes out in pieces as it
// is made and is never held whole. A small report is still one write.
void writeWithResponse(std::string head, std::string_view rawBody, bool terminal) {
  if (rawBody.empty()) {
    platform::writeOut(head);
    return;
  }
  head.append("\nresponse:\n");
  pieceWriter writer(std::move(head), terminal);
  // The layout fails before it emits anything: then the body goes as it is.
  if (!json::writeLayout(rawBody, writer.sink(), kWriteChunk)) writer.put(rawBody, true);
}

}  // namespace

void printCreationReport(std::string_view profile, const api::createTriggerResponse& response,
                         std::string_view rawBody) {
  // The head is built whole and goes out with the start of the answer, so
  // that a small report reaches the stream in one write.
  std::string report = "Trigger created successfully.\n";
  report.append("profile: ").append(profile).append("\n");
  // The server's values are escaped on a terminal, so that they cannot
  // forge lines or send it commands; so is the laid-out answer, whose
  // strings may hold DEL, C1 characters and stray bytes.
  const bool terminal = platform::isTerminal(platform::outputStream::out);
  auto shown = [terminal](std::string_view v) { return terminal ? text::escapeControls(v) : std::string(v); };
  if (!response.ID.empty()) report.append("id: ").append(shown(response.ID)).append("\n");
  report.append("service_name: ").append(shown(response.ServiceName)).append("\n");
  report.append("methods_of_invocation: ")
      .append(shown(formatMethods(response.MethodsOfInvocation)))
      .append("\n");
  writeWithResponse(std::move(report), rawBody, terminal);
}

void printDryRun(const shownGlobals& globalOpts, const publishOptions& opts,
                 const manifest::triggerManifest& manifest) {
  std::string out = "Dry run. Request not sent.\nprofile: ";
  out.append(globalOpts.Profile).append("\n");
  if (!globalOpts.EnvPath.empty()) out.append("env: ").append(globalOpts.EnvPath).append("\n");
  out.append("manifest: ").append(opts.ManifestPath).append("\n");
  // A password in the base URL is a secret like the token: the endpoint
  // shows it as "***", as every error line does, and keeps the user name.
  out.append("endpoint: ").append(uri::redactedText(buildEndpoint(opts.BaseURL))).append("\n");
  out.append("payload:\n");
  // The payload of a large manifest goes out in pieces, never held whole;
  // the line end follows its last piece.
  pieceWriter writer(std::move(out), false);
  manifest::writeIndentedForm(manifest, writer.sink(), kWriteChunk);
}

}  // namespace publish
