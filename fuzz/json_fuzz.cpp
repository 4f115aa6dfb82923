// Fuzzes the JSON reader and the layout. Invariants checked on every input:
// - the readers never crash, and stream reading always moves forward;
// - reading from a shared document (texts kept in it or decoded in place)
//   gives what reading a plain view gives, value after value;
// - every text that comes out of the reader is valid UTF-8;
// - layout succeeds exactly when whole-input reading accepts the input, its
//   output is accepted again, and laying that out once more changes nothing;
// - the compact form of what was bound reads back to the same texts;
// - escaping any bytes gives what a character-by-character writer gives;
// - each vector string kernel gives what the byte-by-byte one gives, on the
//   input taken as a string body and as a text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "json/kernels/string_kernels.hpp"
#include "support/json_reference.hpp"
#include "text/utf8.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

struct sample {
  std::string Text;
  std::optional<json::textList> List;

  std::array<json::field, 2> fields() {
    return {json::field{"text", &Text, nullptr}, json::field{"list", nullptr, &List}};
  }
  std::array<json::outField, 2> outFields() const {
    return {json::outField{"text", &Text, nullptr}, json::outField{"list", nullptr, &List}};
  }
  bool validUTF8() const {
    if (!text::isValidUTF8(Text)) return false;
    if (List) {
      for (const auto& item : *List) {
        if (!text::isValidUTF8(item)) return false;
      }
    }
    return true;
  }
};

// The same value read from a view and from a shared document of the same
// bytes: the same outcome, the same texts.
bool decodeBoth(json::streamReader& viewed, json::streamReader& shared, sample& first) {
  sample second;
  auto firstFields = first.fields();
  auto secondFields = second.fields();
  const auto a = viewed.decode(json::record{"sample", firstFields}, json::bindMode::strict);
  const auto b = shared.decode(json::record{"sample", secondFields}, json::bindMode::strict);
  check(a.has_value() == b.has_value() && viewed.offset() == shared.offset());
  if (!a) check(a.error().message() == b.error().message());
  check(first.Text == second.Text && first.List == second.List);
  if (second.List && second.List->validUTF8()) check(second.validUTF8());
  return a.has_value();
}

void checkStream(std::string_view input) {
  json::streamReader reader(input);
  json::streamReader shared(std::make_shared<std::string>(input));
  sample first;
  if (!decodeBoth(reader, shared, first)) return;
  check(first.validUTF8());
  sample next;
  if (decodeBoth(reader, shared, next)) check(next.validUTF8());
  for (std::size_t before = reader.offset(); reader.decodeAny(); before = reader.offset()) {
    check(reader.offset() > before && reader.offset() <= input.size());
  }
}

void checkWhole(std::string_view input) {
  const bool valid = json::validate(input).has_value();
  auto laid = json::layout(input);
  check(laid.has_value() == valid);
  if (laid) {
    check(json::validate(*laid).has_value());
    auto again = json::layout(*laid);
    check(again && *again == *laid);
  }
  sample bound;
  auto fields = bound.fields();
  const auto result = json::decodeWhole(input, json::record{"sample", fields}, json::bindMode::lenient);
  if (!valid) check(!result);
  check(bound.validUTF8());
  if (!result) return;
  const std::string compact = json::compact(bound.outFields());
  sample reread;
  auto rereadFields = reread.fields();
  check(json::decodeWhole(compact, json::record{"sample", rereadFields}, json::bindMode::strict).has_value());
  check(reread.Text == bound.Text && reread.List == bound.List);
  check(json::layout(compact).value() == json::indented(bound.outFields()));
}

void checkEscaping(std::string_view input) {
  std::string written;
  json::appendString(written, input);
  check(written == reference::escape(input));
}

// The inline looks at short strings settle what they settle as the
// byte-by-byte kernels do.
void checkShortLooks(std::string_view input) {
  namespace k = json::kernels;
  const k::kernelSet& plain = k::byteByByte();
  const char* begin = input.data();
  const char* end = begin + input.size();
  const k::bodyEnd scanned = plain.ScanBody(begin, end);
  if (const char* look = k::shortBodyEnd(begin, end))
    check(scanned.Fault == k::bodyFault::none && look == scanned.At);
  if (scanned.Fault == k::bodyFault::none) {
    std::string scratch;
    const k::decoded d = plain.DecodeBody(begin, end, scratch);
    if (const char* quote = k::shortPlainQuote(begin, end))
      check(std::string_view(begin, static_cast<std::size_t>(quote - begin)) == d.Text &&
            quote + 1 == d.After);
  }
  std::string written(k::escapedRoom(input.size()), '\0');
  if (char* look = k::shortEscaped(written.data(), input)) {
    written.resize(static_cast<std::size_t>(look - written.data()));
    check("\"" + written + "\"" == reference::escape(input));
  }
}

void checkKernels(std::string_view input) {
  checkShortLooks(input);
  const json::kernels::kernelSet& plain = json::kernels::byteByByte();
  const json::kernels::kernelSet* fast = json::kernels::vector();
  if (fast == nullptr) return;
  const char* begin = input.data();
  const char* end = begin + input.size();
  const auto scanned = plain.ScanBody(begin, end);
  const auto scannedFast = fast->ScanBody(begin, end);
  check(scanned.At == scannedFast.At && scanned.Fault == scannedFast.Fault);
  if (scanned.Fault == json::kernels::bodyFault::none) {
    std::string scratch;
    std::string scratchFast;
    const auto d = plain.DecodeBody(begin, end, scratch);
    const auto dFast = fast->DecodeBody(begin, end, scratchFast);
    check(d.Text == dFast.Text && d.After == dFast.After && d.After == scanned.At);
  }
  const bool valid = plain.ValidUTF8(input);
  check(fast->ValidUTF8(input) == valid);
  for (const bool known : {false, valid}) {
    std::string written(json::kernels::escapedRoom(input.size()), '\0');
    written.resize(static_cast<std::size_t>(fast->EscapeBody(written.data(), input, known) - written.data()));
    check("\"" + written + "\"" == reference::escape(input));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  checkStream(input);
  checkWhole(input);
  checkEscaping(input);
  checkKernels(input);
  return 0;
}
