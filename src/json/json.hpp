#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/text_list.hpp"
#include "text/error.hpp"

// JSON reading (scanning, messages, binding to a record) and writing
// (escaping, compact form, layout).
namespace json {

// One field of a record to bind to: a text field or a list of texts. A list
// may be absent (nullopt), which is distinct from an empty list.
struct field {
  std::string_view Name;  // the JSON member name, e.g. "service_name"
  std::string* Text = nullptr;
  std::optional<textList>* List = nullptr;
};

// A record to bind to. Name is the record's name used in type-mismatch
// messages ("triggerManifest", "createTriggerResponse").
struct record {
  std::string_view Name;
  std::span<const field> Fields;
};

enum class bindMode {
  strict,   // a member that matches no field is an error
  lenient,  // such a member is skipped
};

// Reads values one after the other from the front of `input`, keeping its
// position. `input` must outlive the reader.
class streamReader {
 public:
  explicit streamReader(std::string_view input);

  // Reads from a document it shares: lists then point into the document
  // instead of copying their texts, and a string that needs decoding is
  // decoded in its own place when it fits there. The bytes of each value
  // read change; those after it do not.
  explicit streamReader(std::shared_ptr<std::string> document);
  // The same over `bytes`, which `owner` keeps alive (a mapped file, say).
  streamReader(std::shared_ptr<const void> owner, std::span<char> bytes);

  // A copy would read values whose bytes the original may have changed.
  streamReader(const streamReader&) = delete;
  streamReader& operator=(const streamReader&) = delete;
  streamReader(streamReader&&) = default;
  streamReader& operator=(streamReader&&) = default;
  ~streamReader() = default;

  // Reads one value and binds it to `target`. With only white space left the
  // error has kind endOfInput and the message "EOF"; input that ends inside
  // a value gives "unexpected EOF".
  text::status decode(const record& target, bindMode mode);

  // Reads one value as a generic value. A number beyond the double range
  // gives the type-mismatch message.
  text::status decodeAny();

  // Bytes consumed so far.
  std::size_t offset() const { return Offset; }

 private:
  std::string_view Input;
  std::shared_ptr<const void> Document;
  char* Writable = nullptr;  // Input's bytes when they may change, else null
  std::size_t Offset = 0;
};

// Whole-input reading: `input` must be exactly one value with only white
// space around it; then it is bound to `target`.
text::status decodeWhole(std::string_view input, const record& target, bindMode mode);

// Whole-input reading for syntax alone: succeeds when `input` is exactly
// one value with only white space around it.
text::status validate(std::string_view input);

// Appends `value` as a JSON string (quotes, escaping table).
void appendString(std::string& out, std::string_view value);

// One field of a record to write.
struct outField {
  std::string_view Name;
  const std::string* Text = nullptr;
  const std::optional<textList>* List = nullptr;
};

// The compact form of a record: no white space, every field in order.
std::string compact(std::span<const outField> fields);

// Receives written JSON in pieces, in order. The final piece (possibly
// empty) comes with `last` set, and nothing follows it.
using sink = std::function<void(std::string_view piece, bool last)>;

// Writes the indented form of a record, which is exactly layout(compact(
// fields)), to `emit` in pieces of about `chunk` bytes, so that a large
// record is never held twice and a long text never held escaped whole.
void writeIndented(std::span<const outField> fields, const sink& emit, std::size_t chunk);

// The indented form of a record as one text.
std::string indented(std::span<const outField> fields);

// Lays JSON text out with an empty prefix and two spaces per level; fails
// when `input` is not exactly one JSON value with optional white space
// around it. White space after the value is kept.
text::result<std::string> layout(std::string_view input);

// The text of layout(input) handed to `emit` in pieces of about `chunk`
// bytes (a string longer than that goes as one piece), so that a deeply
// nested input, whose layout is mostly indentation, is never held laid out
// whole. When `input` is not exactly one JSON value it fails before
// anything is emitted.
text::status writeLayout(std::string_view input, const sink& emit, std::size_t chunk);

}  // namespace json
