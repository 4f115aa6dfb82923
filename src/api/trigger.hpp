#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "json/text_list.hpp"
#include "manifest/manifest.hpp"
#include "text/error.hpp"

namespace api {

// The API's answer to a successful create request, as decoded (not trimmed,
// not validated). A missing or null member leaves its field empty.
struct createTriggerResponse {
  std::string ID;
  std::string ServiceName;
  std::optional<json::textList> MethodsOfInvocation;
};

// What a successful create request yields: the decoded answer and the body
// as the HTTP client delivered it (after any gzip coding was undone).
struct createTriggerResult {
  createTriggerResponse Response;
  std::string RawBody;
};

// Posts the manifest's compact form to buildEndpoint(baseURL) with the token
// in the Authorization and X-Agent-Service-Token headers (both secret: a
// redirect to another host drops them), through the system's transport,
// under the overall time limit `timeout` (zero or negative: no limit).
// Errors carry their context: "encode request: ", "build request: ",
// "send request: ", "read response: ", "server returned HTTP %d: %s",
// "decode response: ".
text::result<createTriggerResult> createTrigger(std::string_view baseURL, std::string_view token,
                                                std::chrono::nanoseconds timeout,
                                                const manifest::triggerManifest& manifest);

}  // namespace api
