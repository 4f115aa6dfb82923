/*
 * Turns the text of HTTP/1.x responses into checked values and refuses whatever departs from the
 * grammar. A caller cuts lines with firstLine and feeds their text to headParser::take until it
 * answers done or malformed; the status and fields gathered then go to framingOf, which decides
 * how the body ends. For a chunked body, chunkSize reads the line before each chunk. Only the
 * parser keeps state between calls, and the views from firstLine point into the caller's buffer,
 * so they last no longer than its bytes.
 */
#include "wire/http1/response_head.hpp"

#include <algorithm>
#include <charconv>

#include "text/ascii.hpp"

namespace wire {
namespace {

using text::isBlank;
using text::isDigitASCII;
using text::isHexDigitASCII;
using text::trimBlanks;

// tchar of RFC 9110 5.6.2.
bool isTokenChar(char c) {
  constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return isDigitASCII(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         kSymbols.find(c) != kSymbols.npos;
}

bool isToken(std::string_view s) { return !s.empty() && std::ranges::all_of(s, isTokenChar); }

// A control character other than HTAB, DEL included.
bool isControl(char c) {
  // Where char is signed, bytes from 0x80 up are negative; without the cast they would compare
  // below 0x20 and count as controls.
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t') || byte == 0x7f;
}

// A field value may not hold NUL, CR or LF (RFC 9110 5.5); other controls
// are kept as received.
bool validValue(std::string_view value) {
  // The length 3 is needed because the literal starts with NUL: without it the set would be empty
  // and every value would pass.
  return value.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// Takes the leading blanks of `s`.
void skipBlanks(std::string_view& s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
}

// Takes a token from the front of `s`; false when there is none.
bool takeToken(std::string_view& s) {
  const std::size_t n = std::ranges::find_if_not(s, isTokenChar) - s.begin();
  s.remove_prefix(n);
  return n > 0;
}

// Takes a quoted-string from the front of `s`; false when it is not one.
bool takeQuoted(std::string_view& s) {
  if (s.empty() || s.front() != '"') return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (isControl(s[i])) return false;
    if (s[i] == '\\') {
      // The backslash takes the next character with it, so an escaped quote does not end the
      // string, and a backslash with nothing after it fails.
      if (++i == s.size() || isControl(s[i])) return false;
    } else if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
  }
  return false;
}

// chunk-ext of RFC 9112 7.1.1: *( BWS ";" BWS name [ BWS "=" BWS value ] ).
bool validExtensions(std::string_view s) {
  while (!s.empty()) {
    skipBlanks(s);
    if (s.empty() || s.front() != ';') return false;
    s.remove_prefix(1);
    skipBlanks(s);
    if (!takeToken(s)) return false;
    skipBlanks(s);
    // An extension may be a bare name: in ";a;b=1" the loop comes back here with ";b=1" left.
    if (s.empty() || s.front() != '=') continue;
    s.remove_prefix(1);
    skipBlanks(s);
    // A failed takeToken removes nothing, so takeQuoted starts at the same character.
    if (!takeToken(s) && !takeQuoted(s)) return false;
  }
  return true;
}

}  // namespace

std::optional<line> firstLine(std::string_view bytes) {
  const std::size_t end = bytes.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view text = bytes.substr(0, end);
  if (text.ends_with('\r')) text.remove_suffix(1);
  // For "ab\r\n" Text is "ab" and Size is 4, so a caller advances by Size, not by the text's
  // length.
  return line{text, end + 1};
}

std::optional<int> statusCode(std::string_view text) {
  constexpr std::size_t kCodeEnd = 12;  // "HTTP/1.x nnn"
  // The length test comes first because the fixed positions read below exist only in a line of at
  // least 12 characters.
  if (text.size() < kCodeEnd || !text.starts_with("HTTP/1.") || !isDigitASCII(text[7]) || text[8] != ' ') {
    return std::nullopt;
  }
  if (!std::all_of(text.begin() + 9, text.begin() + kCodeEnd, isDigitASCII) || text[9] == '0')
    return std::nullopt;
  // The line may end right after the code, but "HTTP/1.1 2000" is refused, not read as 200.
  if (text.size() > kCodeEnd && text[kCodeEnd] != ' ') return std::nullopt;
  // reason-phrase: HTAB, SP, VCHAR and obs-text only.
  if (std::ranges::any_of(text.substr(kCodeEnd), isControl)) return std::nullopt;
  return (text[9] - '0') * 100 + (text[10] - '0') * 10 + (text[11] - '0');
}

headParser::step headParser::fail(std::string_view words) {
  Ended = true;
  // Problem is a view, so the words must outlive the parser, as the constants in the header do.
  // They must not be empty either, since take tells a failed parser from a finished one by them.
  Problem = words;
  return step::malformed;
}

headParser::step headParser::take(std::string_view text) {
  if (Ended) return Problem.empty() ? step::done : step::malformed;
  const std::string_view fieldWords = Kind == kind::head ? kInvalidHeaderField : kInvalidTrailerField;
  if (ExpectStatus) {
    const auto code = statusCode(text);
    if (!code) return fail(kInvalidStatusLine);
    Status = *code;
    Minor = text[7] - '0';
    ExpectStatus = false;
    return step::more;
  }
  if (text.empty()) {
    Ended = true;
    return step::done;
  }
  // This test comes before the search for a colon, so a continuation such as " b: c" extends the
  // previous value and does not start a field.
  if (isBlank(text.front())) {  // obs-fold: the previous value goes on
    const std::string_view more = trimBlanks(text);
    if (Fields.empty() || !validValue(more)) return fail(fieldWords);
    std::string& value = Fields.back().Value;
    // A value "a" continued by "  b" becomes "a b"; a blank continuation adds nothing, and an
    // empty value gets no leading space.
    if (!more.empty()) value.append(value.empty() ? "" : " ").append(more);
    return step::more;
  }
  const std::size_t colon = text.find(':');
  // Checking everything before the colon as a token also refuses an empty name and a blank between
  // name and colon.
  if (colon == std::string_view::npos || !isToken(text.substr(0, colon))) return fail(fieldWords);
  const std::string_view value = trimBlanks(text.substr(colon + 1));
  if (!validValue(value)) return fail(fieldWords);
  if (Kind == kind::trailers) Fields.clear();  // dropped; the last one stays for its continuations
  Fields.push_back({std::string(text.substr(0, colon)), std::string(value)});
  return step::more;
}

bool statusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

std::expected<bodyFraming, std::string> framingOf(std::string_view method, int status,
                                                  const headerList& fields, bool http10) {
  // Both counters run across all Transfer-Encoding fields, so "gzip" in one and "chunked" in the
  // next count as two codings, just like "gzip, chunked" in one.
  std::size_t codings = 0;
  bool chunked = false;
  for (const header& h : fields) {
    if (!text::equalFoldASCII(h.Name, "Transfer-Encoding")) continue;
    if (http10) return std::unexpected(std::string(kTransferCodingInHttp10));
    std::string_view rest = h.Value;
    for (;;) {
      const std::size_t comma = rest.find(',');
      const std::string_view coding = trimBlanks(rest.substr(0, comma));
      if (!coding.empty()) {  // empty list elements are ignored (RFC 9110 5.6.1)
        ++codings;
        chunked = text::equalFoldASCII(coding, "chunked");
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (codings > 1 || (codings == 1 && !chunked))
    return std::unexpected(std::string(kUnsupportedTransferCoding));
  std::optional<std::uint64_t> length;
  if (!chunked) {
    auto declared = declaredLength(fields);
    if (!declared) return std::unexpected(std::move(declared.error()));
    length = *declared;
  }
  // This comes after the checks above, so contradictory lengths fail even a HEAD or 304 answer
  // that has no body to read.
  if (method == "HEAD" || !statusHasBody(status)) return bodyFraming{};
  if (chunked) return bodyFraming{bodyFraming::kind::chunked};
  // The optional separates a declared length of 0, which is an empty body, from no length at all,
  // which reads until close.
  if (length) return bodyFraming{bodyFraming::kind::length, *length};
  return bodyFraming{bodyFraming::kind::untilClose};
}

std::expected<std::uint64_t, std::string_view> chunkSize(std::string_view text) {
  const std::size_t end = std::min(text.find(';'), text.size());
  const std::string_view digits = text.substr(0, end);
  std::uint64_t size = 0;
  const auto [stop, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
  const bool hexOnly = std::ranges::all_of(digits, isHexDigitASCII);
  // "1A;x=1" gives 26. Seventeen digits such as "10000000000000000" overflow 64 bits and are
  // reported through ec, and a blank before the semicolon fails as a non-digit.
  if (digits.empty() || !hexOnly || ec != std::errc() || stop != digits.data() + digits.size()) {
    return std::unexpected(kInvalidChunkSize);
  }
  if (!validExtensions(text.substr(end))) return std::unexpected(kInvalidChunkExtension);
  return size;
}

}  // namespace wire
