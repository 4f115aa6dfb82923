#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/http_client.hpp"
#include "wire/transport.hpp"

// A transport that answers from a script and keeps every request it was
// given, so that a test sees exactly what the client decided to send.
namespace fake {

// A request as the transport received it, its body copied.
struct sentRequest {
  std::string Method;
  bool Tls = false;
  std::string ConnectHost;  // wireHost::text(): "[::1]", a zone escaped as "%25"
  std::string ConnectPort;
  std::string Target;
  wire::headerList Headers;
  std::optional<std::string> Body;
  std::string ProxyAddress;  // wireHost::authority() of the proxy, "" for none
  wire::headerList ProxyHeaders;
  std::optional<wire::clock::time_point> Deadline;
  wire::proxyScheme Proxy = wire::proxyScheme::http;
  std::optional<std::pair<std::string, std::string>> ProxyCredentials;
};

// One scripted exchange: a head and the body in pieces, then the end given
// by FailPhase (complete, or a failure with Failure before or after the
// head; a failure before the head delivers no head at all).
struct answer {
  int Status = 200;
  wire::headerList Headers;
  std::vector<std::string> Pieces;
  wire::wirePhase FailPhase = wire::wirePhase::complete;
  wire::failure Failure;
  // The peer stalls until the request's deadline has passed: before the
  // head for a failure before the head, else right after the head.
  bool StallsPastDeadline = false;
};

// What the test and the transport share; the client owns the transport.
struct script {
  std::vector<answer> Answers;
  std::vector<sentRequest> Sent;
  int Opened = 0;                          // calls of the factory
  std::optional<std::string> OpenFailure;  // the factory fails with this message
};

// A whole answer: a head and its body in pieces.
inline answer reply(int status, wire::headerList headers, std::vector<std::string> pieces) {
  return answer{status, std::move(headers), std::move(pieces), wire::wirePhase::complete, {}, false};
}

// A redirect answer to `location`.
inline answer redirect(int status, std::string location) {
  return answer{status, {{"Location", std::move(location)}}, {}, {}, {}, false};
}

class transport final : public wire::transport {
 public:
  explicit transport(std::shared_ptr<script> s) : Script(std::move(s)) {}

  wire::wireOutcome perform(const wire::wireRequest& r, wire::responseSink& sink) override {
    Script->Sent.push_back(sentRequest{r.Method, r.Tls, r.Host.text(), r.Host.Port, r.Target, r.Headers,
                                       r.Body ? std::optional<std::string>(*r.Body) : std::nullopt,
                                       r.ProxyHost ? r.ProxyHost->authority() : "", r.ProxyHeaders,
                                       r.Deadline, r.Proxy, r.ProxyCredentials});
    if (Script->Sent.size() > Script->Answers.size()) {
      return {wire::wirePhase::beforeHead,
              wire::failureOf(wire::failureCause::transportFailure, "no answer scripted")};
    }
    const answer& a = Script->Answers[Script->Sent.size() - 1];
    if (a.FailPhase == wire::wirePhase::beforeHead) {
      if (a.StallsPastDeadline) waitOut(r.Deadline);
      return {a.FailPhase, a.Failure};
    }
    if (!sink.onHead(a.Status, a.Headers)) return {};
    if (a.StallsPastDeadline) waitOut(r.Deadline);
    for (const std::string& piece : a.Pieces) {
      if (!sink.onBody(piece))
        return {wire::wirePhase::inBody, wire::failureOf(wire::failureCause::stoppedBySink)};
    }
    return {a.FailPhase, a.Failure};
  }

 private:
  // Returns once the deadline is behind: a test gives a deadline a moment
  // away, so this ends at once without depending on the clock's resolution.
  static void waitOut(const std::optional<wire::clock::time_point>& deadline) {
    while (deadline && wire::clock::now() < *deadline) {
    }
  }

  std::shared_ptr<script> Script;
};

// The factory a client gets: counts its calls and opens a transport over
// `s`, or fails with s->OpenFailure.
inline http::transportFactory factory(std::shared_ptr<script> s) {
  return [s]() -> text::result<std::unique_ptr<wire::transport>> {
    ++s->Opened;
    if (s->OpenFailure) return text::fail(*s->OpenFailure);
    return std::make_unique<transport>(s);
  };
}

}  // namespace fake
