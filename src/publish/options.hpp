#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "api/endpoint.hpp"
#include "text/error.hpp"

namespace publish {

// The options of the publish command.
struct publishOptions {
  std::string ManifestPath;
  std::string BaseURL;
  std::chrono::nanoseconds Timeout{0};
  bool DryRun = false;
};

// The base URL used when neither --base-url nor ORVANTA_BASE_URL gives one.
inline constexpr std::string_view kBuiltinBaseURL = "http://localhost/api/v1";

// Parses the arguments after the word "publish". Option-parser errors come
// back unchanged; leftovers give "unexpected arguments for publish: ...".
text::result<publishOptions> parsePublishOptions(const std::vector<std::string>& args);

// The trimmed value of the environment variable `key` when not empty, else
// `fallback` unchanged.
std::string envOrDefault(const std::string& key, std::string_view fallback);

// The endpoint rule lives with the API client, which posts to it; the
// publish command uses the same function for its dry-run report.
using api::buildEndpoint;

}  // namespace publish
