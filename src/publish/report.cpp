#include "publish/report.hpp"

#include "json/json.hpp"
#include "platform/platform.hpp"
#include "text/controls.hpp"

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

void printCreationReport(std::string_view profile, const api::createTriggerResponse& response,
                         std::string_view rawBody) {
  // Built whole and written once, so the report reaches the stream in one piece.
  std::string report = "Trigger created successfully.\n";
  report.append("profile: ").append(profile).append("\n");
  // The server's values are escaped on a terminal, so that they cannot forge lines or send it commands.
  const bool terminal = platform::isTerminal(platform::outputStream::out);
  auto shown = [terminal](std::string_view v) { return terminal ? text::escapeControls(v) : std::string(v); };
  if (!response.ID.empty()) report.append("id: ").append(shown(response.ID)).append("\n");
  report.append("service_name: ").append(shown(response.ServiceName)).append("\n");
  report.append("methods_of_invocation: ")
      .append(shown(formatMethods(response.MethodsOfInvocation)))
      .append("\n");
  if (!rawBody.empty()) report.append("\nresponse:\n").append(indentJSON(rawBody)).append("\n");
  platform::writeOut(report);
}

}  // namespace publish
