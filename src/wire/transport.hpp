#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "text/error.hpp"
#include "wire/headers.hpp"
#include "wire/host.hpp"

// The boundary between the HTTP client and the library or system service that
// carries its requests. Everything a transport sends (target, header block,
// proxy, TLS settings) has been decided by the client; everything it reports
// is in the terms below, so that the client words every failure itself and
// reads alike whatever transport the platform has.
namespace wire {

using clock = std::chrono::steady_clock;

// How a proxy is spoken to: HTTP in clear or over TLS to the proxy itself
// (a CONNECT tunnel for https, the full URL for http), or SOCKS version 5
// with the host name resolved here (socks5) or by the proxy (socks5h).
enum class proxyScheme { http, https, socks5, socks5h };

// One request as it goes on the wire.
struct wireRequest {
  std::string Method;                    // "POST" or "GET"
  bool Tls = false;                      // https
  wireHost Host;                         // the host and port to connect to
  std::string Target;                    // request target, sent unchanged
  headerList Headers;                    // the whole header block, in wire order
  std::optional<std::string_view> Body;  // absent: no body
  std::optional<wireHost> ProxyHost;     // the proxy's host and port; none connects directly
  // How the proxy is spoken to.
  proxyScheme Proxy = proxyScheme::http;
  headerList ProxyHeaders;  // headers for the proxy's CONNECT request
  // The user name and password of a SOCKS proxy's URL, for the proxy alone.
  std::optional<std::pair<std::string, std::string>> ProxyCredentials;
  std::optional<clock::time_point> Deadline;
};

// Receives the response as it arrives.
class responseSink {
 public:
  virtual ~responseSink() = default;
  // The final response head (interim 1xx heads are skipped). Returning false
  // drops the body and ends the exchange at once.
  virtual bool onHead(int status, const headerList& headers) = 0;
  // A piece of the body. A failure ends the exchange; the sink keeps it.
  virtual text::status onBody(std::string_view bytes) = 0;
};

// Where an exchange stopped.
enum class wirePhase {
  complete,    // the head arrived and the body was read (or dropped on purpose)
  beforeHead,  // failed before the final response head arrived
  inBody,      // failed while the body was read
};

// Why an exchange failed. Causes that name a connection read its address
// from failure::Address; "words" are failure::Detail, text the transport
// holds (its own, the TLS library's or the server's).
enum class failureCause {
  none,                     // the exchange did not fail
  stoppedBySink,            // the sink's onBody failed; the sink holds why
  deadlinePassed,           // the client's overall deadline passed
  nameNotFound,             // the host name did not resolve
  nameLookupTemporary,      // the resolver failed for now (no answer, server failure)
  nameLookupFailed,         // the resolver failed otherwise; SystemText
  connectRefused,           // nothing accepted a connection at the address
  connectFailed,            // another failure to connect; failure::SystemText says which
  connectTimeLimit,         // no connection within the transport's connect limit
  sendFailed,               // writing the request failed; SystemText
  connectionReset,          // the peer reset the connection
  receiveFailed,            // another failure to read; SystemText
  bodyCutShort,             // the connection ended before the body did
  nothingReceived,          // the connection ended before any response
  malformedResponse,        // the answer is not HTTP as the transport reads it; words
  responseHeadTooLarge,     // the response head is over the transport's limit
  http2Failure,             // the HTTP/2 session failed; words
  http2StreamFailure,       // the server ended the request's stream; words
  handshakeTimeLimit,       // the TLS handshake did not end within its limit
  handshakeFailed,          // the TLS handshake failed; words
  plainHttpAnswer,          // the server answered the TLS hello in plain HTTP
  unknownAuthority,         // the certificate chain ends at no trusted authority
  certificateExpired,       // a certificate of the chain has expired
  certificateNotYetValid,   // a certificate of the chain is not valid yet
  certificateNameMismatch,  // the certificate is not for the host connected to
  certificateRevoked,       // a certificate of the chain was revoked
  certificateRejected,      // another verification failure; words of the verifier
  trustStoreUnreadable,     // the trusted certificates could not be loaded
  tlsFailure,               // another TLS failure; words
  tunnelRefused,            // the proxy answered the CONNECT with a refusal; words
  proxyFailure,             // another failure of the proxy (its name, its answer); words
  libraryUnavailable,       // a library the transport loads at run time is missing; words
  transportFailure,         // anything else; words
};

// A failed exchange as the transport saw it.
struct failure {
  failureCause Cause = failureCause::none;
  std::string Address;     // host:port of the connection concerned
  bool ViaProxy = false;   // the connection was to a proxy, named in Address
  std::string SystemText;  // the operating system's text for a failed network call
  std::string Detail;      // the words a cause needs
  // The server said that it did not process the request (HTTP/2
  // REFUSED_STREAM, or a GOAWAY whose last stream id leaves the request
  // out), so the request may be sent again on a new connection.
  bool NotProcessed = false;
  // The proxy's own TLS session failed (an https proxy), not the server's.
  bool AtProxy = false;
};

// What a step below the transport gives (nothing for result<void>), or the
// failure that ended it.
template <typename T>
using result = std::expected<T, failure>;

// A failure of `cause` with the words it needs (failure::Detail).
failure failureOf(failureCause cause, std::string_view detail = {});
// A failure of `cause` on the connection to `address`; `systemError`, when
// not zero, is the system's error number, worded by the system.
failure failureAt(failureCause cause, std::string address, int systemError = 0);

// How an exchange ended.
struct wireOutcome {
  wirePhase Phase = wirePhase::complete;
  failure Failure;  // Cause none when complete
};

// The cause of a failed exchange in the client's words: the one table that
// every transport's failures go through. stoppedBySink has no words here:
// the sink's own error stands for it.
std::string describeFailure(const failure& f);

// Carries the requests of one client call, one after the other (the hops of
// a redirect chain); an open connection may serve the next request. The
// connection is closed when the transport goes away.
class transport {
 public:
  virtual ~transport() = default;
  // Sends `request` and hands the response to `sink`.
  virtual wireOutcome perform(const wireRequest& request, responseSink& sink) = 0;
};

// The platform's transport. Fails when it cannot be set up (a library it
// needs cannot be loaded: "load <library>: <reason>"); nothing is sent then.
text::result<std::unique_ptr<transport>> openTransport();

}  // namespace wire
