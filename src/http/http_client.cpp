#include "http/http_client.hpp"

#include "http/body_collector.hpp"
#include "http/proxy.hpp"
#include "http/redirect_rules.hpp"
#include "http/request_headers.hpp"
#include "text/ascii.hpp"
#include "text/base64.hpp"
#include "text/quote.hpp"

namespace http {

using uri::defaultPort;
using uri::parseURL;
using uri::resolveReference;
using uri::url;
using wire::checkHeaderValues;
using wire::clock;
using wire::describeFailure;
using wire::failureCause;
using wire::findHeader;
using wire::header;
using wire::headerList;
using wire::removeHeader;
using wire::setHeader;
using wire::transport;
using wire::wireOutcome;
using wire::wirePhase;
using wire::wireRequest;
namespace {

// The host to name in Host: international names in their ASCII form, an
// IPv6 address in brackets without its zone (the zone names an interface of
// this machine: the connection needs it, the server has no use for it).
std::string hostHeaderOf(const url& u) {
  std::string port = u.port();
  std::string suffix = port.empty() ? "" : ":" + port;
  if (!u.Host.starts_with('[')) return u.AsciiHost + suffix;
  return "[" + u.AsciiHost.substr(0, u.AsciiHost.find('%')) + "]" + suffix;
}

}  // namespace

std::optional<wire::wireHost> connectHostOf(const uri::url& u) {
  return wire::hostOf(u.AsciiHost, u.port().empty() ? defaultPort(u.Scheme) : u.port());
}

std::string methodWord(std::string_view method) {
  std::string word;
  for (std::size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    if (i == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (i > 0) c = text::lowerASCII(c);
    word += c;
  }
  return word;
}

text::result<request> newRequest(std::string_view method, std::string_view rawURL,
                                 std::optional<std::string> body) {
  auto parsed = parseURL(rawURL);
  if (!parsed) return std::unexpected(parsed.error());
  return request{std::string(method), std::move(*parsed), std::move(body), {}, {}};
}

text::result<std::string> responseBody::readAll() {
  if (Failure) return std::unexpected(*Failure);
  return std::move(Bytes);
}

void responseBody::close() {
  Transport.reset();
  Bytes.clear();
  Failure.reset();
}

namespace {

// One request of a redirect chain.
struct hop {
  std::string Method;
  url URL;
  const std::string* Body = nullptr;  // absent once a redirect dropped it
  headerList Headers;
};

bool deadlinePassed(const std::optional<clock::time_point>& deadline) {
  return deadline && clock::now() >= *deadline;
}

bool inTime(const std::optional<clock::time_point>& deadline) { return !deadlinePassed(deadline); }

std::optional<clock::time_point> deadlineFor(std::chrono::nanoseconds timeout) {
  if (timeout.count() <= 0) return std::nullopt;
  auto now = clock::now();
  // A limit beyond the clock's range is no limit.
  if (timeout >= clock::time_point::max() - now) return std::nullopt;
  return now + std::chrono::duration_cast<clock::duration>(timeout);
}

wire::proxyScheme schemeOf(const url& proxy) {
  if (proxy.Scheme == "https") return wire::proxyScheme::https;
  if (proxy.Scheme == "socks5") return wire::proxyScheme::socks5;
  if (proxy.Scheme == "socks5h") return wire::proxyScheme::socks5h;
  return wire::proxyScheme::http;
}

// Hands the chosen proxy to the hop. Through an http or https proxy a plain
// request names the full URL as its target, and an https one goes through a
// CONNECT tunnel that carries none of the system's headers; through a SOCKS
// proxy every request is sent as to the server itself.
text::status routeThroughProxy(wireRequest& w, const url& target, const std::string& hostHeader) {
  auto proxy = selectProxyFromEnvironment(target);
  if (!proxy) return std::unexpected(proxy.error());
  if (!*proxy) return {};
  // The transport gets the proxy's checked ASCII form, its port written
  // out: it would take a port of its own choosing for one left out.
  const url& via = **proxy;
  w.ProxyHost = connectHostOf(via);
  // A port beyond 65535 is refused here rather than taken modulo 2^16.
  if (!w.ProxyHost) return text::fail("proxy: connect to " + via.Host + ": invalid port");
  w.Proxy = schemeOf(via);
  // User information in the proxy's URL is for the proxy alone: SOCKS
  // authentication, or the CONNECT of a tunnel, or a plain request that
  // the proxy forwards.
  if (w.Proxy == wire::proxyScheme::socks5 || w.Proxy == wire::proxyScheme::socks5h) {
    if (via.HasUser) w.ProxyCredentials = std::pair{via.User, via.Password};
    return {};
  }
  std::optional<header> credentials;
  if (via.HasUser) {
    credentials = header{"Proxy-Authorization", "Basic " + text::base64(via.User + ":" + via.Password)};
  }
  if (w.Tls) {
    w.ProxyHeaders = {{"User-Agent", userAgent()}};
    if (credentials) w.ProxyHeaders.push_back(*credentials);
  } else {
    w.Target = target.Scheme + "://" + hostHeader + target.requestURI();
    if (credentials) w.Headers.push_back(*credentials);
  }
  return {};
}

// Everything about a hop that is decided before any connection is made.
text::result<wireRequest> prepare(const hop& h, const std::optional<clock::time_point>& deadline) {
  if (h.URL.Scheme != "http" && h.URL.Scheme != "https") {
    return text::fail("unsupported protocol scheme " + text::quote(h.URL.Scheme));
  }
  if (h.URL.Host.empty()) return text::fail("http: no Host in request URL");
  const std::string hostHeader = hostHeaderOf(h.URL);
  auto host = connectHostOf(h.URL);
  if (!host) return text::fail("connect to " + hostHeader + ": invalid port");
  wireRequest w;
  w.Method = h.Method;
  w.Tls = h.URL.Scheme == "https";
  w.Host = std::move(*host);
  w.Target = h.URL.requestURI();
  clientHeaders own{hostHeader, userAgent(), std::nullopt};
  if (h.Body != nullptr) {
    own.ContentLength = h.Body->size();
    w.Body = *h.Body;
  }
  w.Headers = wireHeaders(own, h.Headers);
  if (auto checked = checkHeaderValues(w.Headers); !checked) return std::unexpected(checked.error());
  if (auto routed = routeThroughProxy(w, h.URL, hostHeader); !routed) return std::unexpected(routed.error());
  w.Deadline = deadline;
  return w;
}

// What the chain carries from hop to hop.
struct chain {
  const request& First;
  hopRequest Shape;
  bool SecretHeaders = true;  // dropped for good after the first hop to another host
  int Sent = 0;
};

// The headers of a hop after a redirect: the system's headers, less the
// content headers once the body is gone and the secret headers once the
// chain left the first host, plus the Referer.
headerList headersAfterRedirect(const chain& c, const url& from, const url& to) {
  headerList headers = c.First.Headers;
  if (!c.Shape.SendsContentHeaders) {
    for (std::string_view name : kContentHeaders) removeHeader(headers, name);
  }
  if (!c.SecretHeaders) {
    for (const std::string& name : c.First.SecretHeaders) removeHeader(headers, name);
  }
  if (auto referer = refererFor(from, to)) setHeader(headers, "Referer", *referer);
  return headers;
}

// The hop that follows a redirect answer, or the cause that ends the chain.
text::result<hop> followRedirect(chain& c, const hop& current, int status, std::string_view location) {
  auto next = resolveReference(current.URL, location);
  if (!next) {
    const text::error& reason = next.error().cause() != nullptr ? *next.error().cause() : next.error();
    return text::fail("failed to parse Location header " + text::quote(location) + ": " + reason.message());
  }
  c.Shape = nextHopRequest(status, c.Shape);
  c.SecretHeaders = c.SecretHeaders && mayCarrySecretHeaders(c.First.URL, current.URL, *next);
  const std::string* body = c.Shape.SendsBody && c.First.Body ? &*c.First.Body : nullptr;
  headerList headers = headersAfterRedirect(c, current.URL, *next);
  return hop{c.Shape.Method, std::move(*next), body, std::move(headers)};
}

// The cause of a failed exchange in the client's words: the sink's own
// failure when it refused the body, else the transport's.
std::string causeOf(const bodyCollector& sink, const wireOutcome& outcome) {
  if (outcome.Failure.Cause == failureCause::stoppedBySink && sink.Failure) return sink.Failure->message();
  return describeFailure(outcome.Failure);
}

// The final response of the chain, its body already read or its failure
// kept; the transport goes with it and is released when the body is closed.
response finalResponse(bodyCollector& sink, const wireOutcome& outcome, std::unique_ptr<transport> carrier,
                       const std::optional<clock::time_point>& deadline) {
  std::string bodyCause = outcome.Phase == wirePhase::complete ? std::string() : causeOf(sink, outcome);
  if (outcome.Phase == wirePhase::complete) {
    if (auto finished = sink.finish(); !finished) bodyCause = finished.error().message();
  }
  // Joining a large body takes a while too: the deadline holds for it.
  std::string body;
  if (bodyCause.empty()) body = inTime(deadline) ? sink.Body.take() : std::string();
  if (bodyCause.empty() && !inTime(deadline)) {
    bodyCause = "context deadline exceeded";
    std::string().swap(body);
  }
  std::optional<text::error> cutShort;
  if (!bodyCause.empty()) {
    if (deadlinePassed(deadline)) bodyCause += kReadingBodyNote;
    cutShort = text::error(std::move(bodyCause));
  }
  return response{sink.Status, std::move(sink.Headers),
                  responseBody(std::move(body), std::move(cutShort), std::move(carrier)), deadline};
}

}  // namespace

text::result<response> client::send(const request& req) {
  const auto deadline = deadlineFor(Timeout);
  auto failWith = [&req](std::string_view shownURL, std::string_view cause) {
    return text::fail(methodWord(req.Method) + " " + text::quote(shownURL) + ": " + std::string(cause));
  };
  chain c{req, hopRequest{req.Method, req.Body.has_value(), true}};
  hop current{req.Method, req.URL, req.Body ? &*req.Body : nullptr, req.Headers};
  std::unique_ptr<transport> carrier;
  for (;;) {
    auto prepared = prepare(current, deadline);
    if (!prepared) return failWith(current.URL.redacted(), prepared.error().message());
    if (!carrier) {
      auto opened = Open();
      if (!opened) return failWith(current.URL.redacted(), opened.error().message());
      carrier = std::move(*opened);
    }
    bodyCollector sink(deadline);
    wireOutcome outcome = carrier->perform(*prepared, sink);
    ++c.Sent;
    if (outcome.Phase == wirePhase::beforeHead) {
      std::string cause = causeOf(sink, outcome);
      if (deadlinePassed(deadline)) cause += kAwaitingHeadersNote;
      return failWith(current.URL.redacted(), cause);
    }
    if (!sink.Redirected) {
      return finalResponse(sink, outcome, std::move(carrier), deadline);
    }
    std::string location(findHeader(sink.Headers, "Location").value_or(""));
    if (redirectLimitReached(c.Sent)) return failWith(location, "stopped after 10 redirects");
    auto next = followRedirect(c, current, sink.Status, location);
    if (!next) return failWith(current.URL.redacted(), next.error().message());
    current = std::move(*next);
  }
}

}  // namespace http
