#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/trigger.hpp"
#include "json/text_list.hpp"
#include "manifest/manifest.hpp"
#include "publish/options.hpp"

namespace publish {

// The global options as the reports show them: the profile, and the env
// file's path as typed (empty when none was loaded). The command line
// parses them; the views stay valid for the call they are passed to.
struct shownGlobals {
  std::string_view Profile;
  std::string_view EnvPath;
};

// The methods as shown in the creation report: "[]" when absent or empty,
// else "[" + the elements joined by ", " + "]", unchanged.
std::string formatMethods(const std::optional<json::textList>& methods);

// `raw` laid out with two spaces per level, or `raw` unchanged when it is not
// exactly one JSON value.
std::string indentJSON(std::string_view raw);

// Writes the dry-run report to standard output.
void printDryRun(const shownGlobals& globalOpts, const publishOptions& opts,
                 const manifest::triggerManifest& manifest);

// Writes the creation report to standard output.
void printCreationReport(std::string_view profile, const api::createTriggerResponse& response,
                         std::string_view rawBody);

}  // namespace publish
