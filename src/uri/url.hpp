#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/error.hpp"

namespace uri {

// A parsed absolute or relative URL reference. Components are kept as
// written where the request must carry them as written (Host, path, query).
struct url {
  std::string Scheme;        // lower case; empty for a relative reference
  std::string Opaque;        // set for "scheme:opaque" forms without "//"
  std::string User;          // user name, decoded; empty when none
  std::string Password;      // decoded
  bool HasUser = false;      // user information present ("user@" or "user:pass@")
  bool HasPassword = false;  // a ":" followed the user name
  std::string Host;          // host and optional ":port" as written (IPv6 in brackets);
                             // an empty port after the colon is dropped
  std::string AsciiHost;     // the host name in its checked ASCII form, without port and
                             // brackets (an IPv6 address with its zone); what the token
                             // rule, the proxy choice, Host and the connection all use
  std::string Path;          // decoded path
  std::string RawPath;       // the path as written when it differs from the encoded Path
  std::string RawQuery;      // without "?"
  bool ForceQuery = false;   // "?" with an empty query
  std::string Fragment;      // decoded, without "#"

  // Host without the port and without IPv6 brackets.
  std::string hostname() const;
  // The port as written, without ":"; empty when none.
  std::string port() const;
  // The path in escaped form: RawPath when set, else Path escaped.
  std::string escapedPath() const;
  // The request target for an origin server: escaped path ("/" when empty),
  // then "?" and the query when present. Bytes that cannot stand in a
  // request line (space, non-ASCII, ...) are percent-encoded in the query.
  std::string requestURI() const;
  // The request target for a forward proxy: "scheme://host" followed by
  // requestURI(); no user information, no fragment.
  std::string proxyRequestURI() const;
  // The URL as text, user information included.
  std::string toString() const;
  // toString() with a password shown as "***" (the user name stays).
  std::string redacted() const;
};

// The port a URL of `scheme` means when it names none: 443 for https, 1080
// for the socks proxy schemes, else 80.
std::string defaultPort(std::string_view scheme);

// Parses `raw` as an absolute URL or a relative reference. Failures read
// parse "<raw quoted>": <reason>, and their cause() holds the bare reason.
text::result<url> parseURL(std::string_view raw);

// `raw` with the password of its user information shown as "***", found by
// the text's shape alone, so that it works on text that does not parse;
// text without a password is returned unchanged.
std::string redactedText(std::string_view raw);

// Resolves a reference (e.g. a Location header) against `base`. Failures of
// parsing `ref` carry the parser's message as above.
text::result<url> resolveReference(const url& base, std::string_view ref);

// The host name in its ASCII form (international names converted by IDNA),
// checked to be a host name: labels of letters, digits, "-" and "_" between
// dots. ASCII names and IP addresses are returned unchanged. Fails with
// "invalid character %q in host name" for an ASCII name with another
// character, and "invalid host name %q: <reason>" for a name that has no
// valid ASCII form.
text::result<std::string> asciiHostname(std::string_view hostname);

// True for a port as the parser lets it through (decimal digits) that a
// connection can use: leading zeros allowed, a value up to 65535.
bool isUsablePort(std::string_view digits);

}  // namespace uri
