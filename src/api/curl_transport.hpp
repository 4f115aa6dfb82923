#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/headers.hpp"
#include "text/error.hpp"

// The one place that knows the transport library. Everything it carries out
// (target, header block, proxy, TLS settings) has been decided by the client.
namespace api {

using clock = std::chrono::steady_clock;

// One request as it goes on the wire.
struct wireRequest {
  std::string Method;                    // "POST" or "GET"
  bool Tls = false;                      // https
  std::string ConnectHost;               // ASCII host to connect to (IPv6 in brackets)
  std::string ConnectPort;               // decimal port, always written
  std::string Target;                    // request target, sent unchanged
  headerList Headers;                    // the whole header block, in wire order
  std::optional<std::string_view> Body;  // absent: no body
  std::string Proxy;                     // proxy URL with its port; "" connects directly
  std::string ProxyAddress;              // the proxy's host:port, "" when direct
  headerList ProxyHeaders;               // headers for the proxy's CONNECT request
  std::optional<clock::time_point> Deadline;
};

// Receives the response as it arrives.
class responseSink {
 public:
  virtual ~responseSink() = default;
  // The final response head (interim 1xx heads are skipped). Returning false
  // drops the body and ends the exchange at once.
  virtual bool onHead(int status, const headerList& headers) = 0;
  // A piece of the body. A failure ends the exchange with that failure.
  virtual text::status onBody(std::string_view bytes) = 0;
};

// Where an exchange stopped.
enum class wirePhase {
  complete,    // the head arrived and the body was read (or dropped on purpose)
  beforeHead,  // failed before the final response head arrived
  inBody,      // failed while the body was read
};

struct wireOutcome {
  wirePhase Phase = wirePhase::complete;
  std::string Cause;  // the failure in the client's words; empty when complete
};

// What the transport knew when a transfer failed; input of the one table
// that turns its results into the client's words.
struct transferFacts {
  int Code = 0;           // the transport's result code
  long OsError = 0;       // errno of the last network call, 0 when none
  long VerifyResult = 0;  // certificate verification result, 0 when none
  std::string Address;    // host:port the request went to
  std::string Detail;     // the transport's own error text
  bool DeadlinePassed = false;
  bool PlainHttpAnswer = false;  // a TLS connection got a plain HTTP answer
  bool HandshakeTimedOut = false;
  bool ConnectTimedOut = false;
  bool ViaProxy = false;  // the connection went to a proxy, named in Address
  bool InHead = false;    // a final response's head had begun to arrive
};

// The cause for a failed transfer, from the one table of transport results.
std::string describeTransferFailure(const transferFacts& facts);

// What is wrong with the Content-Length fields of a response head, in the
// client's words ("malformed HTTP response: ..."), or nothing when there is
// none or all of them give the same valid length. Each field may hold a
// comma-separated list; every element must be decimal digits that fit a
// signed 64-bit length.
std::optional<std::string> contentLengthProblem(const headerList& headers);

// A transport handle that lives for one call of the client; the connection
// is closed when it goes away. Limits of this transport: it refuses response
// heads over 300 KiB in total or with a line over 100 KiB ("too large
// response headers"), and the
// connect and handshake limits are checked from its progress callback, which
// runs at least once a second, so they may be overrun by up to a second.
class curlTransport {
 public:
  // Fails only when the transport cannot be set up at all.
  static text::result<curlTransport> create();
  curlTransport(curlTransport&&) noexcept;
  curlTransport& operator=(curlTransport&&) noexcept;
  ~curlTransport();

  // Sends `request` and hands the response to `sink`.
  wireOutcome perform(const wireRequest& request, responseSink& sink);

 private:
  struct handle;
  struct handleDeleter {
    void operator()(handle* h) const;
  };
  explicit curlTransport(std::unique_ptr<handle, handleDeleter> h);
  std::unique_ptr<handle, handleDeleter> Handle;
};

}  // namespace api
