#include "http/body_collector.hpp"

#include "http/redirect_rules.hpp"
#include "text/ascii.hpp"
#include "text/quote.hpp"

namespace http {
namespace {

// What a decoding layer hands the next one at a time: a small compressed
// piece may expand a thousandfold, and no layer holds more than this.
constexpr std::size_t kLayerPiece = std::size_t{64} << 10;

// An element of a field's list without the optional white space around it.
std::string_view withoutOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

text::result<std::size_t> gzipCodings(const wire::headerList& headers) {
  std::size_t layers = 0;
  for (const wire::header& h : headers) {
    if (!text::equalFoldASCII(h.Name, "Content-Encoding")) continue;
    std::string_view rest = h.Value;
    while (true) {
      const std::size_t comma = rest.find(',');
      const std::string_view coding = withoutOWS(rest.substr(0, comma));
      if (text::equalFoldASCII(coding, "gzip") || text::equalFoldASCII(coding, "x-gzip")) {
        if (++layers > kMaxGzipCodings) return text::fail("too many content codings");
      } else if (!coding.empty() && !text::equalFoldASCII(coding, "identity")) {
        return text::fail("unsupported content coding " + text::quote(coding));
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return layers;
}

bool bodyCollector::onHead(int status, const wire::headerList& headers) {
  Status = status;
  Headers = headers;
  if (followsRedirect(status, wire::findHeader(Headers, "Location").value_or(""))) {
    Redirected = true;
    return false;
  }
  auto layers = gzipCodings(Headers);
  if (!layers) {
    // An empty body has nothing to decode: only a byte of it is refused.
    Refused = layers.error();
    return true;
  }
  if (*layers > 0) {
    Decoders.resize(*layers);
    // The caller sees the decoded body, whose length is not announced.
    wire::removeHeader(Headers, "Content-Encoding");
    wire::removeHeader(Headers, "Content-Length");
  }
  return true;
}

text::status bodyCollector::onBody(std::string_view bytes) {
  auto taken = take(bytes);
  if (!taken) Failure = taken.error();
  return taken;
}

text::status bodyCollector::finish() const {
  if (Failure) return std::unexpected(*Failure);
  for (const gzipDecoder& d : Decoders) {
    if (auto s = d.finish(); !s) return s;
  }
  return {};
}

text::status bodyCollector::take(std::string_view bytes) {
  if (Refused && !bytes.empty()) return std::unexpected(*Refused);
  if (Decoders.empty()) {
    if (auto s = keep(bytes); !s) return s;
    return inTime();
  }
  return decode(0, bytes);
}

// Undoes layer `layer` on `bytes` a piece at a time and hands each piece
// on, with a look at the deadline after each, so that neither memory nor
// time grows with what a piece expands to.
text::status bodyCollector::decode(std::size_t layer, std::string_view bytes) {
  std::string piece;
  for (;;) {
    piece.clear();
    auto done = Decoders[layer].writeSome(bytes, piece, kLayerPiece);
    if (!done) return std::unexpected(done.error());
    const bool last = layer + 1 == Decoders.size();
    auto handed = last ? keep(piece) : decode(layer + 1, piece);
    if (!handed) return handed;
    if (auto s = inTime(); !s) return s;
    if (*done) return {};
  }
}

text::status bodyCollector::keep(std::string_view bytes) {
  if (bytes.size() > kMaxBodySize - Kept) return text::fail(std::string(kBodyTooLarge));
  Body.append(bytes);
  Kept += bytes.size();
  return {};
}

// The same cause as a read that the transport's own timer cuts short.
text::status bodyCollector::inTime() const {
  if (Deadline && wire::clock::now() >= *Deadline) return text::fail("context deadline exceeded");
  return {};
}

}  // namespace http
