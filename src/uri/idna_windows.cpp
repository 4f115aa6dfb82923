#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/library.hpp"
#include "platform/wide_windows.hpp"
#include "text/utf8.hpp"
#include "uri/idna.hpp"

// Windows' IdnToAscii follows the older, transitional mapping, in which "ß"
// and final "ς" become "ss" and "σ" (so "faß.de" would reach another host,
// "fass.de"). The current rules, which libidn2 follows on POSIX systems, keep
// both. So that a name reaches the same host on both systems, a label with
// one of them is mapped here piece by piece around those characters with
// the system's name preparation and then encoded with our own Punycode.
// Where the two can still differ: a name that the current rules refuse and
// only the transitional mapping takes (a joiner in the wrong place, say)
// keeps its "ß" here, where libidn2 falls back to "ss" for the whole name;
// characters assigned after Unicode 3.2 are refused by IdnToAscii; and the
// failure reasons are worded by this file, not by libidn2. The conversion
// is the system's own, so it cannot fail to load.
namespace uri {
namespace {

using idnCall = int(WINAPI*)(DWORD, LPCWSTR, int, LPWSTR, int);

constexpr std::string_view kRefused = "not a valid international domain name";
constexpr wchar_t kSharpS = 0x00DF;
constexpr wchar_t kFinalSigma = 0x03C2;
constexpr wchar_t kCapitalSharpS = 0x1E9E;

bool isLabelSeparator(wchar_t c) { return c == L'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }
bool isDeviation(wchar_t c) { return c == kSharpS || c == kFinalSigma; }

// Runs one of the IDN calls on `text`; nothing when the system refuses it.
std::optional<std::wstring> callIdn(idnCall call, std::wstring_view text) {
  if (text.empty()) return std::wstring();
  const int in = static_cast<int>(text.size());
  const int need = call(0, text.data(), in, nullptr, 0);
  if (need <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(need), L'\0');
  if (call(0, text.data(), in, out.data(), need) <= 0) return std::nullopt;
  while (!out.empty() && out.back() == L'\0') out.pop_back();
  return out;
}

// RFC 3492 bias adaptation.
std::uint32_t adapt(std::uint64_t delta, std::uint64_t points, bool first) {
  delta = first ? delta / 700 : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > 455) {  // ((base - tmin) * tmax) / 2
    delta /= 35;
    k += 36;
  }
  return static_cast<std::uint32_t>(k + (36 * delta) / (delta + 38));
}

char digit(std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// Appends the variable-length integer `q` for the current bias.
void appendNumber(std::string& out, std::uint64_t q, std::uint32_t bias) {
  for (std::uint32_t k = 36;; k += 36) {
    const std::uint64_t t = k <= bias ? 1 : k >= bias + 26 ? 26 : k - bias;
    if (q < t) break;
    out.push_back(digit(t + (q - t) % (36 - t)));
    q = (q - t) / (36 - t);
  }
  out.push_back(digit(q));
}

// The Punycode form of `label` (RFC 3492), without the "xn--" prefix.
std::string punycode(const std::u32string& label) {
  std::string out;
  for (char32_t c : label)
    if (c < 0x80) out.push_back(static_cast<char>(c));
  const std::size_t basic = out.size();
  if (basic > 0) out.push_back('-');
  char32_t n = 0x80;
  std::uint64_t delta = 0;
  std::uint32_t bias = 72;
  for (std::size_t handled = basic; handled < label.size(); ++delta, ++n) {
    char32_t next = 0x10FFFF;
    for (char32_t c : label)
      if (c >= n && c < next) next = c;
    delta += static_cast<std::uint64_t>(next - n) * (handled + 1);
    n = next;
    for (char32_t c : label) {
      if (c < n) ++delta;
      if (c != n) continue;
      appendNumber(out, delta, bias);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
  }
  return out;
}

// A label holding "ß" or "ς": the pieces between them prepared by the system,
// the characters themselves kept, the whole encoded.
std::optional<std::string> keepDeviations(std::wstring_view label) {
  std::wstring mapped;
  while (!label.empty()) {
    std::size_t cut = 0;
    while (cut < label.size() && !isDeviation(label[cut])) ++cut;
    auto piece = callIdn(IdnToNameprepUnicode, label.substr(0, cut));
    if (!piece) return std::nullopt;
    mapped += *piece;
    if (cut < label.size()) mapped.push_back(label[cut++]);
    label.remove_prefix(cut);
  }
  std::string utf8 = platform::narrow(mapped);
  std::u32string points;
  for (std::string_view rest(utf8); !rest.empty();) {
    auto rune = text::decodeRune(rest);
    points.push_back(rune.Rune);
    rest.remove_prefix(rune.Size);
  }
  std::string encoded = "xn--" + punycode(points);
  if (encoded.size() > 63) return std::nullopt;
  return encoded;
}

std::optional<std::string> labelToAscii(std::wstring_view label) {
  for (wchar_t c : label)
    if (isDeviation(c)) return keepDeviations(label);
  auto ascii = callIdn(IdnToAscii, label);
  if (!ascii) return std::nullopt;
  return platform::narrow(*ascii);
}

// The ASCII form, or the reason the name is refused.
text::result<std::string> toAscii(std::string_view hostname) {
  if (!text::isValidUTF8(hostname)) return text::fail("string encoding error");
  if (auto loaded = platform::loadLateLibrary("normaliz.dll"); !loaded)
    return text::fail(std::move(loaded.error()));
  std::wstring name = platform::widen(hostname);
  // The current rules lower the case of every label; the system's calls
  // leave a label or a piece that is all ASCII as it is.
  for (wchar_t& c : name)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  // The current rules map the capital sharp s to "ss"; the older ones, which
  // predate it, refuse it.
  for (std::size_t at = name.find(kCapitalSharpS); at != std::wstring::npos;
       at = name.find(kCapitalSharpS, at)) {
    name.replace(at, 1, L"ss");
  }
  // The system's checks apply to every name, also one converted here label by label.
  auto whole = callIdn(IdnToAscii, name);
  if (!whole) return text::fail(std::string(kRefused));
  if (name.find_first_of(std::wstring{kSharpS, kFinalSigma}) == std::wstring::npos) {
    return platform::narrow(*whole);
  }
  std::string out;
  std::wstring_view rest(name);
  for (;;) {
    std::size_t end = 0;
    while (end < rest.size() && !isLabelSeparator(rest[end])) ++end;
    auto label = labelToAscii(rest.substr(0, end));
    if (!label) return text::fail(std::string(kRefused));
    out += *label;
    if (end == rest.size()) return out;
    out.push_back('.');
    rest.remove_prefix(end + 1);
  }
}

}  // namespace

text::result<idnaAnswer> idnaToAscii(std::string_view hostname) {
  auto ascii = toAscii(hostname);
  if (!ascii) return idnaAnswer(std::unexpect, ascii.error().message());
  return idnaAnswer(std::move(*ascii));
}

}  // namespace uri
