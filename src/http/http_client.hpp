#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/error.hpp"
#include "uri/url.hpp"
#include "wire/headers.hpp"
#include "wire/transport.hpp"

namespace http {

// A request of the system: method, URL, a body of known length that can be
// sent again from the same bytes, and the headers the system sets.
struct request {
  std::string Method;
  uri::url URL;
  std::optional<std::string> Body;
  wire::headerList Headers;
  // The names of the headers in Headers that carry credentials: a redirect
  // chain sends them only while it stays on the first host (see
  // mayCarrySecretHeaders) and drops them for good once it leaves.
  std::vector<std::string> SecretHeaders;
};

// Makes a request. Failures are the URL parser's: parse "<url>": <reason>.
text::result<request> newRequest(std::string_view method, std::string_view rawURL,
                                 std::optional<std::string> body);

// The body of a received response. Reading gives the whole body or the
// failure that ended it; closing releases the connection.
class responseBody {
 public:
  responseBody() = default;
  // A body received whole (`failure` empty) or cut short by `failure`; the
  // transport, when given, holds the connection until close().
  responseBody(std::string bytes, std::optional<text::error> failure,
               std::unique_ptr<wire::transport> carrier)
      : Bytes(std::move(bytes)), Failure(std::move(failure)), Transport(std::move(carrier)) {}

  // The whole body, or the failure that cut it short (with the time-limit
  // note when the deadline had passed).
  text::result<std::string> readAll();
  // Releases the connection; reading afterwards gives an empty body.
  void close();

 private:
  std::string Bytes;
  std::optional<text::error> Failure;
  std::unique_ptr<wire::transport> Transport;
};

// The final response of an exchange.
struct response {
  int Status = 0;
  wire::headerList Headers;
  responseBody Body;
  // The client's deadline, which also holds for what the caller makes of
  // the response; none without a time limit.
  std::optional<wire::clock::time_point> Deadline;
};

// Opens the transport that carries one client's requests, or fails as
// openTransport does ("load <library>: <reason>") with nothing sent.
using transportFactory = std::function<text::result<std::unique_ptr<wire::transport>>()>;

// An HTTP client made for one exchange. Its only setting is the overall
// time limit; everything else is its fixed behaviour. The transport comes
// from the caller's factory, called when the first request is about to be
// sent, so a request refused before that loads nothing.
class client {
 public:
  // `timeout` above zero limits the whole exchange; zero or less: no limit.
  // `open` gives the transport (openTransport for the system's own).
  client(std::chrono::nanoseconds timeout, transportFactory open) : Timeout(timeout), Open(std::move(open)) {}

  // Sends `req`, following redirects. Failures read
  // Post "<url>": <cause>, naming the request that failed.
  text::result<response> send(const request& req);

 private:
  std::chrono::nanoseconds Timeout;
  transportFactory Open;
};

// The time-limit notes added to a cause when the deadline has passed.
inline constexpr std::string_view kAwaitingHeadersNote =
    " (client time limit exceeded while awaiting headers)";
inline constexpr std::string_view kReadingBodyNote =
    " (client time limit or cancellation while reading body)";

// The host and port a request to `u` connects to (the scheme's port when
// the URL names none), read once from the URL's ASCII host; none when the
// port is not one a connection can use.
std::optional<wire::wireHost> connectHostOf(const uri::url& u);

// "Post", "Get": the method as it stands in the client's messages.
std::string methodWord(std::string_view method);

}  // namespace http
