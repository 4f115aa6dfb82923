#include "uri/url.hpp"

#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "text/ascii.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"
#include "uri/idna.hpp"
#include "uri/idna_punycode.hpp"
#include "uri/ip_address.hpp"
#include "uri/url_escape.hpp"

namespace uri {
namespace {

using text::isAlphaASCII;
using text::isDigitASCII;

bool hasControlByte(std::string_view raw) {
  for (char c : raw)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

struct schemeSplit {
  std::string Scheme;  // lower case; empty when the text has none
  std::string_view Rest;
};

// A scheme is a letter followed by letters, digits, "+", "-" or ".", ended by
// ":". Anything else before the first ":" makes the whole text a path.
text::result<schemeSplit> splitScheme(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (isAlphaASCII(c)) continue;
    if (isDigitASCII(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c != ':') break;
    if (i == 0) return text::fail("missing protocol scheme");
    return schemeSplit{text::lowerASCII(raw.substr(0, i)), raw.substr(i + 1)};
  }
  return schemeSplit{"", raw};
}

// ":" followed by digits only, or nothing at all.
bool isValidOptionalPort(std::string_view colonPort) {
  if (colonPort.empty()) return true;
  if (colonPort[0] != ':') return false;
  for (char c : colonPort.substr(1))
    if (!isDigitASCII(c)) return false;
  return true;
}

text::error invalidPort(std::string_view colonPort) {
  return text::error("invalid port " + text::quote(colonPort) + " after host");
}

text::result<std::string> parseBracketedHost(std::string_view host) {
  std::size_t close = host.rfind(']');
  if (close == std::string_view::npos) return text::fail("missing ']' in host");
  std::string_view colonPort = host.substr(close + 1);
  if (!isValidOptionalPort(colonPort)) return text::fail(invalidPort(colonPort));
  std::string_view inside = host.substr(1, close - 1);
  std::size_t zoneAt = inside.find("%25");
  std::string_view address = inside.substr(0, zoneAt);
  if (!isIPv6Literal(address))
    return text::fail("bracketed host " + text::quote(host.substr(0, close + 1)) + " is not an IPv6 address");
  std::string out = "[" + std::string(address);
  if (zoneAt != std::string_view::npos) {
    auto zone = unescape(inside.substr(zoneAt), component::zone);
    if (!zone) return text::fail(zone.error());
    out += *zone;
  }
  out += "]";
  if (colonPort.size() > 1) out += colonPort;  // an empty port is dropped
  return out;
}

text::result<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') return parseBracketedHost(host);
  std::string_view colonPort;
  if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    colonPort = host.substr(colon);
    if (!isValidOptionalPort(colonPort)) return text::fail(invalidPort(colonPort));
    host = host.substr(0, colon);
  }
  auto name = unescape(host, component::host);
  if (!name) return name;
  if (colonPort.size() > 1) *name += colonPort;  // an empty port is dropped
  return name;
}

// The one ASCII form of the host that every later decision uses. A name is
// converted and checked here, so that no form of it that reads differently
// (a full-width ":" that becomes ":" once converted, say) gets past the parser.
text::status setAsciiHost(url& u) {
  std::string name = u.hostname();
  if (u.Host.starts_with('[') || name.empty()) {
    u.AsciiHost = std::move(name);
    return {};
  }
  auto ascii = asciiHostname(name);
  if (!ascii) return text::fail(ascii.error());
  u.AsciiHost = std::move(*ascii);
  return {};
}

text::status parseUserInfo(std::string_view info, url& u) {
  for (std::size_t i = 0; i < info.size(); ++i) {
    auto c = static_cast<unsigned char>(info[i]);
    if (c != '%' && c != ':' && c < 0x80 && mustEscape(c, component::userInfo))
      return text::fail("invalid character " + text::quote(info.substr(i, 1)) + " in user information");
  }
  std::size_t colon = info.find(':');
  auto user = unescape(info.substr(0, colon), component::userInfo);
  if (!user) return text::fail(user.error());
  u.User = std::move(*user);
  u.HasUser = true;
  if (colon == std::string_view::npos) return {};
  auto password = unescape(info.substr(colon + 1), component::userInfo);
  if (!password) return text::fail(password.error());
  u.Password = std::move(*password);
  u.HasPassword = true;
  return {};
}

// The authority is split at its last "@": a user name or password may hold
// an escaped "@", the host never does.
text::status parseAuthority(std::string_view authority, url& u) {
  std::size_t at = authority.rfind('@');
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return text::fail(host.error());
  u.Host = std::move(*host);
  if (auto checked = setAsciiHost(u); !checked) return checked;
  if (at == std::string_view::npos) return {};
  return parseUserInfo(authority.substr(0, at), u);
}

text::status setPath(url& u, std::string_view escaped) {
  auto path = unescape(escaped, component::path);
  if (!path) return text::fail(path.error());
  u.Path = std::move(*path);
  // The written form is kept when it is valid and differs from the default
  // escaping (for example "%2F" inside a segment), so it travels unchanged.
  bool keep = isValidEncoded(escaped, component::path) && escape(u.Path, component::path) != escaped;
  u.RawPath = keep ? std::string(escaped) : std::string();
  return {};
}

// Everything but the fragment.
text::result<url> parseWithoutFragment(std::string_view raw) {
  auto split = splitScheme(raw);
  if (!split) return text::fail(split.error());
  url u;
  u.Scheme = std::move(split->Scheme);
  std::string_view rest = split->Rest;
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    u.ForceQuery = u.RawQuery.empty();
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with('/')) {
    if (!u.Scheme.empty()) {
      u.Opaque = std::string(rest);
      return u;
    }
    // "host:port/path" without a scheme would otherwise read as a path.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos)
      return text::fail("first path segment in URL cannot contain colon");
  }
  if ((!u.Scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::size_t end = rest.find('/', 2);
    std::string_view authority = rest.substr(2, end == std::string_view::npos ? end : end - 2);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (auto s = parseAuthority(authority, u); !s) return text::fail(s.error());
  }
  if (auto s = setPath(u, rest); !s) return text::fail(s.error());
  return u;
}

// Bytes that may not appear in a request line are escaped; everything else,
// "%" escapes included, stays as written.
std::string queryForTarget(std::string_view query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kUnsafe = " \"<>\\^`{|}";
  std::string out;
  for (char ch : query) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f || kUnsafe.find(ch) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string removeDotSegments(std::string_view path) {
  if (path.empty()) return {};
  const bool absolute = path[0] == '/';
  std::vector<std::string_view> kept;
  bool trailingSlash = false;
  for (std::size_t pos = absolute ? 1 : 0;;) {
    std::size_t slash = path.find('/', pos);
    std::string_view segment = path.substr(pos, slash == std::string_view::npos ? slash : slash - pos);
    trailingSlash = segment == "." || segment == "..";
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (segment != ".") {
      kept.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  if (trailingSlash && !kept.empty()) out += '/';
  return out;
}

// The path of a relative reference merged with the base's.
std::string mergePaths(const url& base, std::string_view refPath) {
  if (!base.Host.empty() && base.escapedPath().empty()) return "/" + std::string(refPath);
  std::string basePath = base.escapedPath();
  std::size_t slash = basePath.rfind('/');
  if (slash == std::string::npos) return std::string(refPath);
  return basePath.substr(0, slash + 1) + std::string(refPath);
}

text::result<url> resolve(const url& base, const url& ref) {
  if (!ref.Opaque.empty()) return ref;
  url target = ref;
  if (ref.Scheme.empty() && !ref.HasUser && ref.Host.empty()) {
    target = base;
    target.Fragment = ref.Fragment;
    std::string refPath = ref.escapedPath();
    if (refPath.empty() && ref.RawQuery.empty() && !ref.ForceQuery) return target;
    target.RawQuery = ref.RawQuery;
    target.ForceQuery = ref.ForceQuery;
    if (refPath.empty()) return target;
    std::string merged = refPath[0] == '/' ? refPath : mergePaths(base, refPath);
    if (auto s = setPath(target, removeDotSegments(merged)); !s) return text::fail(s.error());
    return target;
  }
  if (target.Scheme.empty()) target.Scheme = base.Scheme;
  if (auto s = setPath(target, removeDotSegments(ref.escapedPath())); !s) return text::fail(s.error());
  return target;
}

text::result<url> parseText(std::string_view raw) {
  if (hasControlByte(raw)) return text::fail("invalid control character in URL");
  std::size_t hash = raw.find('#');
  auto u = parseWithoutFragment(raw.substr(0, hash));
  if (!u || hash == std::string_view::npos) return u;
  auto fragment = unescape(raw.substr(hash + 1), component::fragment);
  if (!fragment) return text::fail(fragment.error());
  u->Fragment = std::move(*fragment);
  return u;
}

// The length of a leading "scheme:", or 0.
std::size_t schemeLength(std::string_view raw) {
  if (raw.empty() || !isAlphaASCII(raw[0])) return 0;
  std::size_t end =
      raw.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
  return end != std::string_view::npos && raw[end] == ':' ? end + 1 : 0;
}

// Where a password stands by the text's shape alone: after the scheme and
// any slashes or backslashes, between the first ":" and the last "@" before
// the query or fragment. This also finds the password of a text written
// with one slash, a backslash or none, or with a "/" in the password, which
// the parser does not read as user information.
std::optional<std::pair<std::size_t, std::size_t>> passwordSpan(std::string_view raw) {
  std::size_t start = raw.find_first_not_of("/\\", schemeLength(raw));
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view region = raw.substr(start, raw.find_first_of("?#", start) - start);
  std::size_t at = region.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t colon = region.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{start + colon + 1, start + at};
}

// The host as a URL writes it. A zone is escaped as a zone: the host's own
// escaping leaves ":" bare, which a zone may not hold as written.
std::string writtenHost(std::string_view host) {
  std::size_t percent = host.find('%');
  std::size_t close = host.rfind(']');
  if (!host.starts_with('[') || percent == std::string_view::npos || close == std::string_view::npos ||
      close < percent)
    return escape(host, component::host);
  return escape(host.substr(0, percent), component::host) + "%25" +
         escape(host.substr(percent + 1, close - percent - 1), component::zone) +
         escape(host.substr(close), component::host);
}

}  // namespace

text::result<url> parseURL(std::string_view raw) {
  auto parsed = parseText(raw);
  if (parsed) return parsed;
  std::string shown = redactedText(raw);
  text::error reason = parsed.error();
  // The reason may quote a piece of a password (an escape, a "port") too;
  // it is then taken from the text with the password hidden, and where that
  // text parses, the password itself was the fault.
  if (shown != raw) {
    auto again = parseText(shown);
    reason = again ? text::error("invalid user information") : again.error();
  }
  return text::fail(text::wrap("parse " + text::quote(shown), std::move(reason)));
}

std::string redactedText(std::string_view raw) {
  auto password = passwordSpan(raw);
  if (!password) return std::string(raw);
  return std::string(raw.substr(0, password->first)) + "***" + std::string(raw.substr(password->second));
}

text::result<url> resolveReference(const url& base, std::string_view ref) {
  auto parsed = parseURL(ref);
  if (!parsed) return parsed;
  return resolve(base, *parsed);
}

std::string url::hostname() const {
  if (Host.starts_with('[')) {
    std::size_t close = Host.find(']');
    return Host.substr(1, close == std::string::npos ? close : close - 1);
  }
  return Host.substr(0, Host.rfind(':'));
}

std::string defaultPort(std::string_view scheme) {
  if (scheme == "https") return "443";
  return scheme == "socks5" || scheme == "socks5h" ? "1080" : "80";
}

std::string url::port() const {
  std::size_t from = Host.starts_with('[') ? Host.find(']') : 0;
  if (from == std::string::npos) return {};
  std::size_t colon = Host.find(':', from);
  return colon == std::string::npos ? std::string() : Host.substr(colon + 1);
}

std::string url::escapedPath() const {
  if (!RawPath.empty()) return RawPath;
  return escape(Path, component::path);
}

std::string url::requestURI() const {
  std::string target;
  if (!Opaque.empty()) {
    target = Opaque.starts_with("//") ? Scheme + ":" + Opaque : Opaque;
  } else {
    target = escapedPath();
    if (target.empty()) target = "/";
  }
  if (ForceQuery || !RawQuery.empty()) target += "?" + queryForTarget(RawQuery);
  return target;
}

std::string url::proxyRequestURI() const { return Scheme + "://" + Host + requestURI(); }

std::string url::toString() const {
  std::string out;
  if (!Scheme.empty()) out += Scheme + ":";
  if (!Opaque.empty()) {
    out += Opaque;
  } else {
    std::string path = escapedPath();
    if (!Scheme.empty() || !Host.empty() || HasUser) {
      if (!Host.empty() || !path.empty() || HasUser) out += "//";
      if (HasUser) {
        out += escape(User, component::userInfo);
        if (HasPassword) out += ":" + escape(Password, component::userInfo);
        out += "@";
      }
      out += writtenHost(Host);
    }
    if (!path.empty() && path[0] != '/' && !Host.empty()) out += "/";
    // A relative path whose first segment holds ":" would read as a scheme.
    if (out.empty() && path.substr(0, path.find('/')).find(':') != std::string::npos) out += "./";
    out += path;
  }
  if (ForceQuery || !RawQuery.empty()) out += "?" + RawQuery;
  if (!Fragment.empty()) out += "#" + escape(Fragment, component::fragment);
  return out;
}

std::string url::redacted() const {
  // Without a host, what looks like user information sits in the path or
  // the opaque part ("http:u:pw@h", or a backslash for a slash): it is
  // hidden by its shape, like in a text that does not parse.
  if (!HasPassword) return Host.empty() ? redactedText(toString()) : toString();
  url copy = *this;
  copy.Password = "***";
  return copy.toString();
}

namespace {

bool isHostNameByte(char c) { return isAlphaASCII(c) || isDigitASCII(c) || c == '-' || c == '_'; }

// Labels of host-name bytes between single dots, one closing dot allowed,
// within the name system's limits. The underscore is kept: it cannot end a
// host or start a port, and names of local services use it.
std::optional<std::string> hostNameFault(std::string_view ascii) {
  constexpr std::size_t kMaxLabel = 63;
  constexpr std::size_t kMaxName = 253;
  std::string_view labels = ascii.ends_with('.') ? ascii.substr(0, ascii.size() - 1) : ascii;
  if (labels.size() > kMaxName) return "name longer than 253 bytes";
  for (std::size_t start = 0;;) {
    std::size_t dot = labels.find('.', start);
    std::string_view label = labels.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty()) return "empty label";
    if (label.size() > kMaxLabel) return "label longer than 63 bytes";
    for (char c : label)
      if (!isHostNameByte(c))
        return "invalid character " + text::quote(std::string_view(&c, 1)) + " in host name";
    if (dot == std::string_view::npos) return std::nullopt;
    start = dot + 1;
  }
}

text::error invalidHostName(std::string_view hostname, std::string_view reason) {
  return text::error("invalid host name " + text::quote(hostname) + ": " + std::string(reason));
}

// True for the code points a label decoded from Punycode may hold: ASCII
// letters, digits and hyphens, and characters beyond the C1 controls that
// are not surrogates; at least one of them beyond ASCII.
bool isDecodedLabel(const std::u32string& label) {
  bool beyondASCII = false;
  for (char32_t c : label) {
    if (c < 0x80) {
      if (!isHostNameByte(static_cast<char>(c)) || c == '_') return false;
      if (c >= 'A' && c <= 'Z') return false;
      continue;
    }
    if (c < 0xA0 || (c >= 0xD800 && c <= 0xDFFF)) return false;
    beyondASCII = true;
  }
  return beyondASCII;
}

// Every label "xn--..." of the ASCII form `ascii` must be the ASCII form of
// a valid international label: Punycode that decodes to one, which the IDNA
// conversion turns back into the very same label.
text::status checkAceLabels(std::string_view hostname, std::string_view ascii) {
  std::string_view labels = ascii.ends_with('.') ? ascii.substr(0, ascii.size() - 1) : ascii;
  for (std::size_t start = 0; start <= labels.size();) {
    const std::size_t dot = std::min(labels.find('.', start), labels.size());
    const std::string label = text::lowerASCII(labels.substr(start, dot - start));
    start = dot + 1;
    if (!label.starts_with("xn--")) continue;
    const auto fault =
        invalidHostName(hostname, "label " + text::quote(label) + " is not a valid international label");
    const auto decoded = decodePunycode(std::string_view(label).substr(4));
    if (!decoded || !isDecodedLabel(*decoded)) return text::fail(fault);
    std::string unicode;
    for (char32_t c : *decoded) text::appendRune(unicode, c);
    auto again = idnaToAscii(unicode);
    if (!again) return std::unexpected(again.error());
    if (!*again || text::lowerASCII(**again) != label) return text::fail(fault);
  }
  return {};
}

}  // namespace

text::result<std::string> asciiHostname(std::string_view hostname) {
  if (parseIP(hostname)) return std::string(hostname);
  bool ascii = true;
  for (char c : hostname) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    if (auto fault = hostNameFault(hostname)) {
      if (fault->starts_with("invalid character")) return text::fail(*fault);
      return text::fail(invalidHostName(hostname, *fault));
    }
    if (auto checked = checkAceLabels(hostname, hostname); !checked) return std::unexpected(checked.error());
    return std::string(hostname);
  }
  auto converted = idnaToAscii(hostname);
  if (!converted) return std::unexpected(converted.error());
  if (!*converted) return text::fail(invalidHostName(hostname, converted->error()));
  const std::string& asciiForm = **converted;
  // The conversion's own checks are not the last word: whatever it gives
  // must be a host name by the same rule as a name written in ASCII.
  if (auto fault = hostNameFault(asciiForm)) return text::fail(invalidHostName(hostname, *fault));
  if (auto checked = checkAceLabels(hostname, asciiForm); !checked) return std::unexpected(checked.error());
  return asciiForm;
}

bool isUsablePort(std::string_view digits) {
  std::size_t first = digits.find_first_not_of('0');
  std::string_view value = first == std::string_view::npos ? std::string_view("0") : digits.substr(first);
  return value.size() < 5 || (value.size() == 5 && value <= "65535");
}

}  // namespace uri
