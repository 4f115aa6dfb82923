#include "publish/report.hpp"

namespace publish {

std::string formatMethods(const std::optional<std::vector<std::string>>&) { return "[]"; }

std::string indentJSON(std::string_view raw) { return std::string(raw); }

void printCreationReport(std::string_view, const api::createTriggerResponse&, std::string_view) {}

}  // namespace publish
