#include "wire/tcp/resolver.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "text/ascii.hpp"

namespace wire {

hostQuery queryFor(const wireHost& host) {
  if (!host.isName()) return {host.numeric(), true};
  std::string_view name = host.Name;
  if (name.ends_with('.')) name.remove_suffix(1);
  const std::string lower = text::lowerASCII(name);
  if (lower == "localhost" || lower.ends_with(".localhost")) return {"localhost", false};
  return {host.Name, false};
}

namespace {

// What the worker and the caller share; the worker may outlive the caller.
struct lookUpState {
  std::mutex Lock;
  std::condition_variable Done;
  std::optional<std::vector<socketAddress>> Found;
};

// The worker's answer, or none when the time came first.
std::optional<std::vector<socketAddress>> lookUpOnWorker(const hostQuery& query, const std::string& port,
                                                         clock::time_point end,
                                                         const lookUpFunction& lookUp) {
  auto state = std::make_shared<lookUpState>();
  std::thread([state, query, port, lookUp] {
    auto found = lookUp(query, port);
    std::lock_guard<std::mutex> hold(state->Lock);
    state->Found = std::move(found);
    state->Done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> hold(state->Lock);
  state->Done.wait_until(hold, end, [&] { return state->Found.has_value(); });
  return state->Found;
}

}  // namespace

result<std::vector<socketAddress>> resolveHost(const wireHost& host, clock::time_point limit,
                                               const deadline& until, const lookUpFunction& lookUp) {
  const std::string named = host.authority();
  const std::string& port = host.Port;
  const bool deadlineFirst = until && *until <= limit;
  const clock::time_point end = deadlineFirst ? *until : limit;
  const failureCause late = deadlineFirst ? failureCause::deadlinePassed : failureCause::connectTimeLimit;
  if (clock::now() >= end) return std::unexpected(failureAt(late, named));
  const hostQuery query = queryFor(host);
  auto found = query.Numeric ? std::optional(lookUp(query, port)) : lookUpOnWorker(query, port, end, lookUp);
  if (!found) return std::unexpected(failureAt(late, named));
  if (found->empty()) return std::unexpected(failureAt(failureCause::nameNotFound, named));
  return std::move(*found);
}

}  // namespace wire
