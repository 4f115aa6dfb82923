/*
 * Builds JSON text from a span of fields, either compact or indented. One template walks the
 * fields and sends tokens to a writer object, so the two forms differ only in the writer passed
 * in. In the compact form, strings are escaped straight into the output's own storage, while the
 * indented form goes out in pieces through a sink, which the string-returning variant simply
 * appends together.
 */
#include <string>

#include "json/json.hpp"
#include "json/kernels/string_kernels.hpp"
#include "json/layout.hpp"

namespace json {
namespace {

void appendText(std::string& out, std::string_view value, bool valid) {
  const std::size_t used = out.size();
  // The room asked for has to hold both quotes as well as the escaped body. The text already in
  // `out` stays in place, so writing starts at `used`.
  out.resize_and_overwrite(used + kernels::escapedRoom(value.size()), [&](char* data, std::size_t) {
    char* end = data + used;
    *end++ = '"';
    end = kernels::escapeBody(kernels::active(), end, value, valid);
    *end++ = '"';
    // The returned length becomes the string's size, dropping the room left over.
    return static_cast<std::size_t>(end - data);
  });
}

// The compact form: the tokens with nothing between them.
class compactWriter {
 public:
  void open(char bracket) { Out += bracket; }
  void close(char bracket) { Out += bracket; }
  void comma() { Out += ','; }
  void colon() { Out += ':'; }
  void raw(std::string_view token) { Out += token; }
  void text(std::string_view value, bool valid) { appendText(Out, value, valid); }
  std::string take() { return std::move(Out); }

 private:
  std::string Out;
};

// The tokens of a record, in order, to `out` (a compactWriter or the
// layout's indenter): both forms come from this one walk.
template <typename Writer>
void writeRecord(std::span<const outField> fields, Writer& out) {
  out.open('{');
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) out.comma();
    out.text(fields[i].Name, false);
    out.colon();
    if (fields[i].Text != nullptr) {
      out.text(*fields[i].Text, false);
      continue;
    }
    // A field without Text must have List set, since it is dereferenced here; an absent list gives
    // null, an empty one [].
    const std::optional<textList>& list = *fields[i].List;
    if (!list) {
      out.raw("null");
      continue;
    }
    out.open('[');
    // Asked once for the whole list, then passed along with each text.
    const bool valid = list->validUTF8();
    for (std::size_t k = 0; k < list->size(); ++k) {
      // Ask early for the texts ahead: a long list waits on memory.
      if (k + 16 < list->size()) __builtin_prefetch((*list)[k + 16].data());
      if (k != 0) out.comma();
      out.text((*list)[k], valid);
    }
    out.close(']');
  }
  out.close('}');
}

}  // namespace

void appendString(std::string& out, std::string_view value) { appendText(out, value, false); }

std::string compact(std::span<const outField> fields) {
  compactWriter out;
  writeRecord(fields, out);
  return out.take();
}

void writeIndented(std::span<const outField> fields, const sink& emit, std::size_t chunk) {
  detail::indenter out(emit, chunk);
  writeRecord(fields, out);
  out.finish({});
}

std::string indented(std::span<const outField> fields) {
  std::string out;
  writeIndented(
      fields, [&out](std::string_view piece, bool) { out.append(piece); }, std::string::npos);
  return out;
}

}  // namespace json
