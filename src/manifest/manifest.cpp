#include "manifest/manifest.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "platform/platform.hpp"
#include "text/trim.hpp"

namespace manifest {
namespace {

// Trims `value` in place; erasing never reallocates.
void trimInPlace(std::string& value) {
  const std::string_view trimmed = text::trim(value);
  if (trimmed.size() == value.size()) return;
  const auto front = static_cast<std::size_t>(trimmed.data() - value.data());
  value.erase(front + trimmed.size());
  value.erase(0, front);
}

std::string emptyMethod(std::size_t i) {
  return "validate manifest: methods_of_invocation[" + std::to_string(i) + "] must be a non-empty string";
}

// The methods trimmed, as views into the same texts; a new list is made
// only when trimming changes one. Fails at the first method that is empty
// once trimmed.
text::status trimMethods(std::optional<json::textList>& list) {
  if (!list) {
    list.emplace();
    return {};
  }
  const json::textList& methods = *list;
  // The list notes graphic ends as it is read, while each text is at hand;
  // with them no method is empty and trimming keeps each whole. Looking at
  // the ends of the 4.76 million methods of (a) of bench/json_bench.py
  // again, out of the cache (76 MB of views and the 100 MB of the file's
  // bytes), took 18-23 ms of a dry run of about 220. The walk below waits
  // on memory all the same (90 thousand methods of about 1 KB, as in (b),
  // take 5-6 ms, with or without asking for their ends ahead).
  if (methods.graphicEnds()) return {};
  std::optional<std::vector<std::string_view>> trimmed;
  for (std::size_t i = 0; i < methods.size(); ++i) {
    const std::string_view method = text::trim(methods[i]);
    if (method.empty()) return text::fail(emptyMethod(i));
    if (!trimmed && method.size() != methods[i].size()) {
      trimmed.emplace();
      trimmed->reserve(methods.size());
      trimmed->assign(methods.begin(), methods.begin() + i);
    }
    if (trimmed) trimmed->push_back(method);
  }
  if (trimmed) list = json::textList(*trimmed, methods);
  return {};
}

std::array<json::outField, 2> outFields(const triggerManifest& manifest) {
  return {json::outField{"service_name", &manifest.ServiceName, nullptr},
          json::outField{"methods_of_invocation", nullptr, &manifest.MethodsOfInvocation}};
}

}  // namespace

text::result<triggerManifest> loadManifest(const std::string& path) {
  auto content = platform::loadFile(path);
  if (!content) return text::fail(text::wrap("read manifest", std::move(content.error())));
  // The methods stay in the file's own bytes: no copy per method.
  json::streamReader decoder(std::move(content->Owner), content->Bytes);
  triggerManifest manifest;
  const std::array<json::field, 2> fields = {
      json::field{"service_name", &manifest.ServiceName, nullptr},
      json::field{"methods_of_invocation", nullptr, &manifest.MethodsOfInvocation}};
  const json::record target{"triggerManifest", fields};
  if (auto decoded = decoder.decode(target, json::bindMode::strict); !decoded) {
    return text::fail(text::wrap("decode manifest", std::move(decoded.error())));
  }
  if (auto trailing = ensureNoTrailingJSON(decoder); !trailing)
    return text::fail(std::move(trailing.error()));
  if (auto valid = validateManifest(manifest); !valid) return text::fail(std::move(valid.error()));
  return manifest;
}

text::status ensureNoTrailingJSON(json::streamReader& decoder) {
  auto extra = decoder.decodeAny();
  if (extra) return text::fail("decode manifest: unexpected trailing JSON content");
  if (extra.error().kind() == text::errorKind::endOfInput) return {};
  return text::fail(text::wrap("decode manifest", std::move(extra.error())));
}

text::status validateManifest(triggerManifest& manifest) {
  trimInPlace(manifest.ServiceName);
  if (manifest.ServiceName.empty()) {
    return text::fail("validate manifest: service_name is required and must be a non-empty string");
  }
  return trimMethods(manifest.MethodsOfInvocation);
}

text::result<std::string> compactForm(const triggerManifest& manifest) {
  return json::compact(outFields(manifest));
}

text::result<std::string> indentedForm(const triggerManifest& manifest) {
  return json::indented(outFields(manifest));
}

void writeIndentedForm(const triggerManifest& manifest, const json::sink& emit, std::size_t chunk) {
  json::writeIndented(outFields(manifest), emit, chunk);
}

}  // namespace manifest
