#include "api/trigger.hpp"

#include <array>

#include "api/endpoint.hpp"
#include "http/http_client.hpp"
#include "json/json.hpp"
#include "text/trim.hpp"

namespace api {
namespace {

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
    return text::fail("server returned HTTP " + std::to_string(res.Status) + ": " + std::string(trimmed));
  }
  if (trimmed.empty()) return text::fail("decode response: empty response body");
  createTriggerResult result;
  createTriggerResponse& r = result.Response;
  const std::array fields{
      json::field{"id", &r.ID, nullptr},
      json::field{"service_name", &r.ServiceName, nullptr},
      json::field{"methods_of_invocation", nullptr, &r.MethodsOfInvocation},
  };
  json::record target{"createTriggerResponse", fields};
  if (auto decoded = json::decodeWhole(*body, target, json::bindMode::lenient); !decoded) {
    return text::fail(text::wrap("decode response", decoded.error()));
  }
  result.RawBody = std::move(*body);
  return result;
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
