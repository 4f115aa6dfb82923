// Fuzzes the reading of Content-Encoding fields and the undoing of their
// codings as a body arrives. The input is one or more field values, each
// ended by a line feed, an empty line, then the body; the first byte of the
// body also seeds the sizes of the pieces it is fed in. Invariants checked:
// - the fields are accepted exactly when every element of every list,
//   without the white space around it, is empty, "identity", "gzip" or
//   "x-gzip" (letter case ignored) and gzip is named at most eight times,
//   and the gzip mentions are counted; a refusal names the first other
//   element, quoted;
// - feeding the body whole or in pieces of random sizes, empty ones
//   included, gives the same outcome and bytes, and over one coding the
//   same message;
// - never more than the body limit is kept;
// - every failure is one of the documented messages.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "http/body_collector.hpp"
#include "text/ascii.hpp"
#include "text/quote.hpp"

namespace {

void check(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken at %s:%u\n", where.file_name(), static_cast<unsigned>(where.line()));
  std::abort();
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The reference reading of the fields: the gzip count, or the first
// element that is no coding the client undoes.
struct expectation {
  std::size_t Layers = 0;
  std::optional<std::string> Refused;
};

expectation expected(const std::vector<std::string>& values) {
  expectation e;
  for (const std::string& value : values) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = value.find(',', start);
      const std::string_view element =
          trimmed(std::string_view(value).substr(start, comma == std::string::npos ? comma : comma - start));
      const std::string lower = text::lowerASCII(element);
      if (lower == "gzip" || lower == "x-gzip") {
        if (++e.Layers > http::kMaxGzipCodings) {
          e.Refused = "";
          return e;
        }
      } else if (!element.empty() && lower != "identity") {
        e.Refused = std::string(element);
        return e;
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return e;
}

struct outcome {
  bool Ok = false;
  std::string Bytes;
  std::string Message;
  bool operator==(const outcome&) const = default;
};

outcome collect(const wire::headerList& head, std::string_view body, std::uint32_t seed, bool whole) {
  http::bodyCollector sink(std::nullopt);
  outcome o;
  if (!sink.onHead(200, head)) {
    o.Message = sink.Failure ? sink.Failure->message() : "";
    return o;
  }
  std::uint32_t state = seed;
  while (!body.empty()) {
    state = state * 1103515245u + 12345u;
    const std::size_t size = whole ? body.size() : std::min<std::size_t>(body.size(), (state >> 16) % 97);
    if (auto s = sink.onBody(body.substr(0, size)); !s) {
      o.Message = s.error().message();
      return o;
    }
    body.remove_prefix(size);
  }
  if (auto s = sink.finish(); !s) {
    o.Message = s.error().message();
    return o;
  }
  o.Ok = true;
  o.Bytes = sink.Body.take();
  return o;
}

bool documented(std::string_view message) {
  return message == "gzip: invalid header" || message == "gzip: invalid checksum" ||
         message == "gzip: corrupt compressed data" || message == "unexpected EOF" ||
         message == http::kBodyTooLarge || message == "too many content codings" ||
         message.starts_with("unsupported content coding \"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find("\n\n");
  if (split == std::string_view::npos) return 0;
  std::vector<std::string> values;
  wire::headerList head;
  std::string_view fields = input.substr(0, split + 1);
  while (!fields.empty()) {
    const std::size_t end = fields.find('\n');
    values.emplace_back(fields.substr(0, end));
    head.push_back({"Content-Encoding", values.back()});
    fields.remove_prefix(end + 1);
  }
  const std::string_view body = input.substr(split + 2);

  const expectation want = expected(values);
  const auto layers = http::gzipCodings(head);
  check(layers.has_value() == !want.Refused.has_value());
  if (layers) check(*layers == want.Layers);
  if (!layers) {
    check(layers.error().message() == (want.Refused->empty()
                                           ? std::string("too many content codings")
                                           : "unsupported content coding " + text::quote(*want.Refused)));
  }

  const std::uint32_t seed = body.empty() ? 1 : static_cast<unsigned char>(body.front());
  const outcome whole = collect(head, body, seed, true);
  const outcome pieces = collect(head, body, seed, false);
  // Over one layer the first fault is found at the same byte however the
  // body comes; over two, which layer finds its fault first depends on how
  // much the outer one had in hand, so only the outcome must agree.
  if (layers && *layers > 1 && !whole.Ok) {
    check(!pieces.Ok && documented(pieces.Message));
  } else {
    check(whole == pieces);
  }
  check(whole.Bytes.size() <= http::kMaxBodySize);
  if (!whole.Ok) check(documented(whole.Message));
  if (whole.Ok && layers && *layers == 0) check(whole.Bytes == body);
  return 0;
}
