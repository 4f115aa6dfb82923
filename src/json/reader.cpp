/*
 * Text is scanned before anything is bound, so a scan error returns with the target untouched; a
 * streamReader carries its position in Offset between calls, while the free functions start at 0.
 */
#include <utility>

#include "json/binder.hpp"
#include "json/json.hpp"
#include "json/scanner.hpp"

namespace json {

streamReader::streamReader(std::string_view input) : Input(input) {}

streamReader::streamReader(std::shared_ptr<std::string> document)
    : Input(*document), Writable(document->data()) {
  // Moved only after Input and Writable were taken through the pointer; the string itself stays in
  // place, so both remain valid.
  Document = std::move(document);
}

streamReader::streamReader(std::shared_ptr<const void> owner, std::span<char> bytes)
    : Input(bytes.data(), bytes.size()), Document(std::move(owner)), Writable(bytes.data()) {}

text::status streamReader::decode(const record& target, bindMode mode) {
  auto scanned = detail::scan(Input, Offset, detail::scanMode::stream);
  if (!scanned) return text::fail(std::move(scanned.error()));
  // Advances before binding: a value that fails to bind is still passed over, whereas a failed
  // scan leaves Offset unchanged.
  Offset = scanned->End;
  return detail::bind(Input, *scanned, target, mode, Document, Writable);
}

text::status streamReader::decodeAny() {
  auto scanned = detail::scan(Input, Offset, detail::scanMode::stream);
  if (!scanned) return text::fail(std::move(scanned.error()));
  Offset = scanned->End;
  return detail::checkGeneric(Input, *scanned);
}

text::status decodeWhole(std::string_view input, const record& target, bindMode mode) {
  auto scanned = detail::scan(input, 0, detail::scanMode::whole);
  if (!scanned) return text::fail(std::move(scanned.error()));
  // The input is a borrowed const view, so there is no owner or writable pointer to pass.
  return detail::bind(input, *scanned, target, mode, nullptr, nullptr);
}

text::status validate(std::string_view input) {
  auto scanned = detail::scan(input, 0, detail::scanMode::whole);
  if (!scanned) return text::fail(std::move(scanned.error()));
  return {};
}

}  // namespace json
