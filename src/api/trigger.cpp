#include "api/trigger.hpp"

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "api/endpoint.hpp"
#include "http/http_client.hpp"
#include "json/json.hpp"
#include "text/trim.hpp"

namespace api {
namespace {

// The record decoded from an answer's body (lenient binding over the whole
// body), or the decoder's failure.
struct decodedAnswer {
  std::string Body;
  createTriggerResponse Response;
  text::status Outcome;
};

void decodeInto(decodedAnswer& d) {
  createTriggerResponse& r = d.Response;
  const std::array fields{
      json::field{"id", &r.ID, nullptr},
      json::field{"service_name", &r.ServiceName, nullptr},
      json::field{"methods_of_invocation", nullptr, &r.MethodsOfInvocation},
  };
  json::record target{"createTriggerResponse", fields};
  d.Outcome = json::decodeWhole(d.Body, target, json::bindMode::lenient);
}

// What the worker and the caller share; the worker may outlive the caller.
struct decodeState {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  decodedAnswer Answer;
};

// Decodes the body within the deadline: a body near the client's size
// limit takes a while to decode, so with a deadline the work runs on a
// worker that the call stops waiting for when the deadline passes (the
// worker owns what it works on, and the process ends soon after). None
// when the deadline came first.
std::optional<decodedAnswer> decodeBefore(std::string body,
                                          const std::optional<wire::clock::time_point>& deadline) {
  if (!deadline) {
    decodedAnswer d{std::move(body), {}, {}};
    decodeInto(d);
    return d;
  }
  auto state = std::make_shared<decodeState>();
  state->Answer.Body = std::move(body);
  std::thread([state] {
    decodeInto(state->Answer);
    std::lock_guard<std::mutex> hold(state->Lock);
    state->Finished = true;
    state->Done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> hold(state->Lock);
  if (!state->Done.wait_until(hold, *deadline, [&] { return state->Finished; })) return std::nullopt;
  return std::move(state->Answer);
}

// "server returned HTTP %d: " and the body trimmed (its `length` bytes
// from `start`), made in the body's own buffer: a body near the client's
// size limit is not copied for it.
std::string statusMessage(int status, std::string body, std::size_t start, std::size_t length) {
  body.erase(start + length);
  body.erase(0, start);
  return body.insert(0, "server returned HTTP " + std::to_string(status) + ": ");
}

// The answer to the create request: the body read whole and the
// connection released, a status outside 2xx refused with the body's text,
// then the body decoded leniently into the record.
text::result<createTriggerResult> readCreateTriggerAnswer(http::response& res) {
  auto body = res.Body.readAll();
  // Whatever follows, the connection is not needed any more.
  res.Body.close();
  if (!body) return text::fail(text::wrap("read response", body.error()));
  std::string_view trimmed = text::trim(*body);
  if (res.Status < 200 || res.Status > 299) {
    const auto start = static_cast<std::size_t>(trimmed.data() - body->data());
    return text::fail(statusMessage(res.Status, std::move(*body), start, trimmed.size()));
  }
  if (trimmed.empty()) return text::fail("decode response: empty response body");
  auto decoded = decodeBefore(std::move(*body), res.Deadline);
  if (!decoded) return text::fail("decode response: context deadline exceeded");
  if (!decoded->Outcome) return text::fail(text::wrap("decode response", decoded->Outcome.error()));
  return createTriggerResult{std::move(decoded->Response), std::move(decoded->Body)};
}

}  // namespace

text::result<createTriggerResult> createTrigger(std::string_view baseURL, std::string_view token,
                                                std::chrono::nanoseconds timeout,
                                                const manifest::triggerManifest& manifest) {
  auto payload = manifest::compactForm(manifest);
  if (!payload) return text::fail(text::wrap("encode request", payload.error()));
  std::string endpoint = buildEndpoint(baseURL);
  auto req = http::newRequest("POST", endpoint, std::move(*payload));
  if (!req) return text::fail(text::wrap("build request", req.error()));
  wire::setHeader(req->Headers, "Content-Type", "application/json");
  wire::setHeader(req->Headers, "Authorization", std::string("Bearer ").append(token));
  wire::setHeader(req->Headers, "X-Agent-Service-Token", token);
  // Both carry the token: a redirect to another host must not take them along.
  req->SecretHeaders = {"Authorization", "X-Agent-Service-Token"};
  auto res = http::client(timeout, wire::openTransport).send(*req);
  if (!res) return text::fail(text::wrap("send request", res.error()));
  return readCreateTriggerAnswer(*res);
}

}  // namespace api
