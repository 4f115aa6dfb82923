/*
 * Finds the addresses of a host by one of three routes. Names under localhost become two fixed
 * numeric lookups, an IP address is read on the calling thread, and any other name goes to a
 * detached worker. Whatever the route, the caller gets at least one address or a failure that
 * names the host. The worker and the caller share one reference-counted state under its mutex, so
 * either may finish first.
 */
#include "wire/tcp/resolver.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "text/ascii.hpp"

namespace wire {

hostQuery queryFor(const wireHost& host) {
  if (!host.isName()) return {host.numeric(), true, false};
  std::string_view name = host.Name;
  // Dropped for the comparison only: "LocalHost." is loopback, while another name keeps its final
  // dot in the query.
  if (name.ends_with('.')) name.remove_suffix(1);
  const std::string lower = text::lowerASCII(name);
  // The leading dot matters: "a.localhost" matches, "notlocalhost" does not.
  if (lower == "localhost" || lower.ends_with(".localhost")) return {"localhost", false, true};
  return {host.Name, false, false};
}

namespace {

// What the worker and the caller share; the worker may outlive the caller.
struct lookUpState {
  std::mutex Lock;
  std::condition_variable Done;
  std::optional<lookUpAnswer> Found;
};

// The worker's answer, or none when the time came first.
std::optional<lookUpAnswer> lookUpOnWorker(const hostQuery& query, const std::string& port,
                                           clock::time_point end, const lookUpFunction& lookUp) {
  auto state = std::make_shared<lookUpState>();
  // Everything is captured by value, because the caller's arguments may be gone before the lookup
  // returns.
  std::thread([state, query, port, lookUp] {
    // Runs before the lock is taken. A worker holding the lock here would keep the caller from
    // waking at `end`.
    auto found = lookUp(query, port);
    std::lock_guard<std::mutex> hold(state->Lock);
    state->Found = std::move(found);
    state->Done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> hold(state->Lock);
  // The condition also covers an answer that came before the wait began, and wakeups without one.
  state->Done.wait_until(hold, end, [&] { return state->Found.has_value(); });
  return state->Found;
}

// The loopback addresses, IPv4 first, read as addresses are: nothing is
// asked of the resolver.
result<std::vector<socketAddress>> loopback(const std::string& named, const std::string& port,
                                            const lookUpFunction& lookUp) {
  std::vector<socketAddress> addresses;
  for (const char* address : {"127.0.0.1", "::1"}) {
    lookUpAnswer read = lookUp(hostQuery{address, true, false}, port);
    for (socketAddress& a : read.Addresses) addresses.push_back(std::move(a));
  }
  // One address that cannot be read is passed over; only when both give nothing does the lookup
  // fail.
  if (addresses.empty()) return std::unexpected(failureAt(failureCause::nameNotFound, named));
  return addresses;
}

}  // namespace

result<std::vector<socketAddress>> resolveHost(const wireHost& host, clock::time_point limit,
                                               const deadline& until, const lookUpFunction& lookUp) {
  const std::string named = host.authority();
  const std::string& port = host.Port;
  // When both fall on the same moment, the deadline is the one reported.
  const bool deadlineFirst = until && *until <= limit;
  const clock::time_point end = deadlineFirst ? *until : limit;
  const failureCause late = deadlineFirst ? failureCause::deadlinePassed : failureCause::connectTimeLimit;
  if (clock::now() >= end) return std::unexpected(failureAt(late, named));
  const hostQuery query = queryFor(host);
  if (query.Loopback) return loopback(named, port, lookUp);
  // An address is read without a time limit of its own, since no name server is waited for.
  auto found = query.Numeric ? std::optional(lookUp(query, port)) : lookUpOnWorker(query, port, end, lookUp);
  if (!found) return std::unexpected(failureAt(late, named));
  switch (found->Status) {
    case lookUpStatus::found:
      if (!found->Addresses.empty()) return std::move(found->Addresses);
      // An answer marked as found but without addresses ends as nameNotFound below.
      break;
    case lookUpStatus::notFound:
      break;
    case lookUpStatus::temporary:
      return std::unexpected(failureAt(failureCause::nameLookupTemporary, named));
    case lookUpStatus::failed: {
      failure f = failureAt(failureCause::nameLookupFailed, named);
      f.SystemText = found->SystemText;
      return std::unexpected(std::move(f));
    }
  }
  return std::unexpected(failureAt(failureCause::nameNotFound, named));
}

}  // namespace wire
