#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "json/json.hpp"
#include "text/error.hpp"

namespace manifest {

// The trigger manifest. Before validation the list may be absent (nullopt),
// which is distinct from an empty list.
struct triggerManifest {
  std::string ServiceName;
  std::optional<json::textList> MethodsOfInvocation;
};

// Reads, decodes (strictly), checks for trailing content and validates the
// manifest file at `path`. Errors carry their context ("read manifest: ",
// "decode manifest: " or "validate manifest: ").
text::result<triggerManifest> loadManifest(const std::string& path);

// Fails unless only JSON white space follows the value `decoder` has read.
text::status ensureNoTrailingJSON(json::streamReader& decoder);

// Trims the texts in place, fills an absent list with an empty one, and
// checks that the service name and every method are non-empty.
text::status validateManifest(triggerManifest& manifest);

// The compact JSON form: the request body.
text::result<std::string> compactForm(const triggerManifest& manifest);

// The indented JSON form (empty prefix, two spaces per level, no line end
// after the closing brace): the dry-run payload.
text::result<std::string> indentedForm(const triggerManifest& manifest);

// The indented form handed to `emit` in pieces of about `chunk` bytes, for
// manifests too large to hold twice.
void writeIndentedForm(const triggerManifest& manifest, const json::sink& emit, std::size_t chunk);

}  // namespace manifest
