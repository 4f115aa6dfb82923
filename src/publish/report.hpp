#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/trigger.hpp"
#include "json/text_list.hpp"

namespace publish {

// The methods as shown in the creation report: "[]" when absent or empty,
// else "[" + the elements joined by ", " + "]", unchanged.
std::string formatMethods(const std::optional<json::textList>& methods);

// `raw` laid out with two spaces per level, or `raw` unchanged when it is not
// exactly one JSON value.
std::string indentJSON(std::string_view raw);

// Writes the creation report to standard output.
void printCreationReport(std::string_view profile, const api::createTriggerResponse& response,
                         std::string_view rawBody);

}  // namespace publish
