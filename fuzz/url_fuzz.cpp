// Fuzzes the URL parser, reference resolution, password redaction and the
// rule that lets the token headers follow a redirect. The input is one URL
// text, or a base and a reference separated by a NUL byte (an empty base
// stands for "http://localhost/"). Invariants checked:
// - parsing and resolving never crash;
// - a parsed URL written out parses again to the same parts, and writing
//   that out once more changes nothing; the same holds for a resolved one;
// - a password in the user information never shows in redacted(), in
//   redactedText() or in a parse error message;
// - a host's one ASCII form is the conversion of the host as written;
// - a hop keeps the token headers only when the host the transport connects
//   to is the first request's host or a subdomain of it (an address: only
//   itself), written with host-name characters only (or an IPv6 literal),
//   and never from https to plain http.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "http/http_client.hpp"
#include "http/redirect_rules.hpp"
#include "text/quote.hpp"
#include "uri/ip_address.hpp"
#include "uri/url.hpp"
#include "uri/url_escape.hpp"

namespace {

// A broken invariant names its line before the run stops.
void check(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken at %s:%u\n", where.file_name(), static_cast<unsigned>(where.line()));
  std::abort();
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ---- The host a request connects to -------------------------------------
// The client's own reading (http::connectHostOf), as a hop is prepared:
// nullopt when no connection would be made; else the host as the transport
// names it (wire::wireHost::text()).

std::optional<std::string> connectHost(const uri::url& u) {
  if (u.Scheme != "http" && u.Scheme != "https") return std::nullopt;
  if (u.Host.empty()) return std::nullopt;
  auto host = http::connectHostOf(u);
  if (!host) return std::nullopt;
  return host->text();
}

// The parser's one ASCII form of a name is the conversion of the name as
// written, and an address is kept as written.
void checkAsciiHost(const uri::url& u) {
  if (u.Host.starts_with('[') || u.hostname().empty()) {
    check(u.AsciiHost == u.hostname());
    return;
  }
  auto ascii = uri::asciiHostname(u.hostname());
  check(ascii.has_value() && *ascii == u.AsciiHost);
}

// ---------------------------------------------------------------------------

bool isHostNameChar(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_'; }

// A name the transport reads as one host: host-name characters only, or a
// bracketed IPv6 address with an optional zone of host-name characters.
bool isCleanHost(std::string_view host) {
  if (host.starts_with('[') && host.ends_with(']')) {
    std::string_view inside = host.substr(1, host.size() - 2);
    std::size_t zone = inside.find("%25");
    std::string_view rest = zone == std::string_view::npos ? std::string_view() : inside.substr(zone + 3);
    for (char c : rest)
      if (!isHostNameChar(c)) return false;
    return uri::isIPv6Literal(inside.substr(0, zone));
  }
  if (host.empty()) return false;
  for (char c : host)
    if (!isHostNameChar(c)) return false;
  return true;
}

void checkTokenRule(const uri::url& first, const uri::url& hop) {
  if (!http::mayCarrySecretHeaders(first, first, hop)) return;
  // Never from https to plain http, where the token would travel in the clear.
  check(!(first.Scheme == "https" && hop.Scheme == "http"));
  auto origin = connectHost(first);
  auto next = connectHost(hop);
  // A first request that goes nowhere sane, or a hop that makes no
  // connection, leaks nothing.
  if (!origin || !isCleanHost(*origin) || !next) return;
  const std::string o = lowerASCII(*origin);
  const std::string n = lowerASCII(*next);
  check(isCleanHost(n));
  // An address has no subdomains.
  if (uri::parseIP(first.AsciiHost) || first.Host.starts_with('[')) check(n == o);
  check(n == o || (n.size() > o.size() && n.ends_with("." + o)));
}

// ---- Redaction ----------------------------------------------------------

// Where the parser finds the password in `raw`, by the parser's own
// splitting: fragment, query, scheme, "//" authority up to the next "/",
// user information up to the last "@", password after its first ":".
std::optional<std::pair<std::size_t, std::size_t>> passwordSpan(std::string_view raw) {
  std::string_view s = raw.substr(0, raw.find('#'));
  s = s.substr(0, s.find('?'));
  std::size_t pos = 0;
  if (!s.empty() && isAlpha(s[0])) {
    std::size_t j = 1;
    while (j < s.size() && (isAlpha(s[j]) || isDigit(s[j]) || s[j] == '+' || s[j] == '-' || s[j] == '.')) ++j;
    if (j < s.size() && s[j] == ':') pos = j + 1;
  }
  std::string_view rest = s.substr(pos);
  if (!rest.starts_with("//")) return std::nullopt;
  const std::size_t start = pos + 2;
  std::string_view authority = s.substr(start, s.find('/', start) - start);
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{start + colon + 1, at - colon - 1};
}

// A password can only be looked for in a text when it holds no "*" (the
// mask) and does not occur in the rest of the text; then any occurrence in
// the output is the password itself.
bool searchable(std::string_view password, std::string_view rest) {
  return !password.empty() && !contains(password, "*") && !contains(rest, password);
}

// The parse error message quotes the redacted text, then gives a reason that
// may quote parts of the text, but never a piece of the password. A text
// that quoting leaves unchanged lets the quoted parts be told from the
// message's own words.
void checkErrorMessage(std::string_view raw, std::string_view password, const std::string& message) {
  if (text::quote(raw) != "\"" + std::string(raw) + "\"") return;
  bool quoted = false;
  for (std::size_t pos = 0; pos <= message.size(); quoted = !quoted) {
    std::size_t end = message.find('"', pos);
    std::string_view piece = std::string_view(message).substr(pos, end - pos);
    // The message's own words may happen to hold the password's letters.
    if (!quoted && contains(piece, password)) return;
    if (quoted) check(!contains(piece, password));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
}

void checkRedaction(std::string_view raw, const text::result<uri::url>& parsed) {
  if (auto span = passwordSpan(raw)) {
    std::string_view password = raw.substr(span->first, span->second);
    std::string rest =
        std::string(raw.substr(0, span->first)) + std::string(raw.substr(span->first + span->second));
    if (searchable(password, rest)) {
      check(!contains(uri::redactedText(raw), password));
      if (!parsed) checkErrorMessage(raw, password, parsed.error().message());
    }
  }
  if (!parsed || !parsed->HasPassword) return;
  uri::url blank = *parsed;
  blank.Password.clear();
  const std::string shownBlank = blank.toString();
  const std::string redacted = parsed->redacted();
  if (searchable(parsed->Password, shownBlank)) check(!contains(redacted, parsed->Password));
  // Nor its written (escaped) form.
  const std::string written = uri::escape(parsed->Password, uri::component::userInfo);
  if (searchable(written, shownBlank)) check(!contains(redacted, written));
}

// ---- Round trips --------------------------------------------------------

bool sameParts(const uri::url& a, const uri::url& b) {
  return a.Scheme == b.Scheme && a.Opaque == b.Opaque && a.User == b.User && a.Password == b.Password &&
         a.HasUser == b.HasUser && a.HasPassword == b.HasPassword && a.Host == b.Host &&
         a.AsciiHost == b.AsciiHost && a.Path == b.Path && a.RawQuery == b.RawQuery &&
         a.ForceQuery == b.ForceQuery && a.Fragment == b.Fragment;
}

void checkRoundTrip(const uri::url& u) {
  // A reference without scheme and authority whose path begins with "//"
  // ("//:/x" parses so) is written as that path, which reads as an authority.
  if (u.Scheme.empty() && u.Host.empty() && !u.HasUser && u.escapedPath().starts_with("//")) return;
  const std::string shown = u.toString();
  auto again = uri::parseURL(shown);
  check(again.has_value());
  // A relative path whose first segment holds ":" is written after "./",
  // which then stays in the path that is read back.
  uri::url expected = u;
  if (shown.starts_with("./") && !u.escapedPath().starts_with("./")) expected.Path = "./" + u.Path;
  check(sameParts(expected, *again));
  check(again->toString() == shown);
}

void checkText(std::string_view raw) {
  auto parsed = uri::parseURL(raw);
  checkRedaction(raw, parsed);
  if (!parsed) {
    check(parsed.error().message().starts_with("parse \""));
    check(parsed.error().cause() != nullptr);
    return;
  }
  checkAsciiHost(*parsed);
  checkRoundTrip(*parsed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) {
    checkText(input);
    return 0;
  }
  std::string_view baseText = input.substr(0, nul);
  std::string_view ref = input.substr(nul + 1);
  if (baseText.empty()) baseText = "http://localhost/";
  checkText(ref);
  auto base = uri::parseURL(baseText);
  if (!base) return 0;
  auto next = uri::resolveReference(*base, ref);
  if (!next) return 0;
  // A redirect always starts from an absolute URL with a host. Other bases
  // give results whose text reads back differently: against an opaque base
  // ("mailto:x") the opaque part stays and a path is added that the text
  // cannot show; against a relative base a path may need a leading "./";
  // against "http://user@" a relative path lands where the host would be.
  checkAsciiHost(*next);
  if (!base->Scheme.empty() && base->Opaque.empty() && !base->Host.empty()) checkRoundTrip(*next);
  checkTokenRule(*base, *next);
  return 0;
}
