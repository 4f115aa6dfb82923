#pragma once

#include <string>
#include <string_view>

namespace cli {

// The whole usage text for the invocation path `invocationPath`.
std::string usageText(std::string_view invocationPath);

// Writes the usage text to standard error.
void printUsage(std::string_view invocationPath);

}  // namespace cli
