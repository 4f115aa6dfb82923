/*
 * Connects to a host by racing its addresses against each other. One time limit is taken before
 * the lookup and covers the race too, so a slow lookup leaves less time to connect. The race runs
 * on the calling thread as a loop: look at the clock, start what is due, wait until an attempt
 * ends or the next is due. An attempt is known by its index in the ordered list, so the list must
 * not change while its attempts are in use.
 */
#include "wire/tcp/connect_race.hpp"

#include <algorithm>

#include "wire/tcp/resolver.hpp"
#include "wire/tcp/tcp.hpp"

namespace wire {

std::vector<socketAddress> interleaveFamilies(const std::vector<socketAddress>& addresses) {
  std::vector<const socketAddress*> first;
  std::vector<const socketAddress*> second;
  // The first address decides which family leads: a1 a2 a3 b1 becomes a1 b1 a2 a3. An empty list
  // is fine, since front() is read only inside the loop.
  for (const socketAddress& a : addresses) (a.V6 == addresses.front().V6 ? first : second).push_back(&a);
  std::vector<socketAddress> ordered;
  ordered.reserve(addresses.size());
  for (std::size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
    if (i < first.size()) ordered.push_back(*first[i]);
    if (i < second.size()) ordered.push_back(*second[i]);
  }
  return ordered;
}

namespace {

// The state of one race between its waits.
struct race {
  const std::vector<socketAddress>& Ordered;
  std::size_t Next = 0;     // the next address to try
  std::size_t Pending = 0;  // attempts started and not ended
  // Holds the next attempt back only while another is pending; a failure moves it up to the
  // present.
  clock::time_point NextAt;
  std::optional<failure> Last;  // the failure of the last address tried that failed
  std::size_t LastIndex = 0;

  void failed(std::size_t index, failure f) {
    // Attempts can fail in any order. If index 2 fails before index 0, the failure of 2 stays.
    if (!Last || index >= LastIndex) {
      Last = std::move(f);
      LastIndex = index;
    }
  }

  // Starts the attempts that are due at `now`: the next one when nothing is
  // pending or its time has come, and every one after an attempt that fails
  // at once.
  void startDue(connectAttempts& attempts, clock::time_point now) {
    while (Next < Ordered.size() && (Pending == 0 || now >= NextAt)) {
      const std::size_t index = Next++;
      if (auto started = attempts.start(index, Ordered[index]); !started) {
        failed(index, std::move(started.error()));
        // Keeps the loop's condition true even while older attempts are pending, so the next
        // address follows at once.
        NextAt = now;
        continue;
      }
      ++Pending;
      NextAt = now + kAttemptDelay;
      return;
    }
  }
};

}  // namespace

result<std::size_t> raceConnect(connectAttempts& attempts, const std::vector<socketAddress>& ordered,
                                clock::time_point limit, const deadline& until) {
  const bool deadlineFirst = until && *until <= limit;
  const clock::time_point end = deadlineFirst ? *until : limit;
  race r{ordered, 0, 0, attempts.now(), std::nullopt, 0};
  for (;;) {
    const clock::time_point now = attempts.now();
    if (now >= end) {
      // Names the address started last, or the first one when none was started.
      const std::string& name = ordered[r.Next == 0 ? 0 : r.Next - 1].Name;
      return std::unexpected(
          failureAt(deadlineFirst ? failureCause::deadlinePassed : failureCause::connectTimeLimit, name));
    }
    r.startDue(attempts, now);
    // Nothing pending after startDue means that every address was started and failed, so Last is
    // set. This relies on `ordered` not being empty.
    if (r.Pending == 0) return std::unexpected(std::move(*r.Last));
    const auto ended = attempts.wait(r.Next < ordered.size() ? std::min(r.NextAt, end) : end);
    // No attempt ended: the next one may be due or the time may be up, which the top of the loop
    // finds out.
    if (!ended) continue;
    --r.Pending;
    auto finished = attempts.finish(*ended);
    if (finished) return *ended;
    r.failed(*ended, std::move(finished.error()));
    r.NextAt = attempts.now();
  }
}

result<std::unique_ptr<channel>> connectTcp(const wireHost& host, const deadline& until) {
  const clock::time_point limit = clock::now() + kConnectLimit;
  auto addresses = resolveHost(host, limit, until, systemLookUp);
  if (!addresses) return std::unexpected(std::move(addresses.error()));
  const std::vector<socketAddress> ordered = interleaveFamilies(*addresses);
  const std::unique_ptr<connectAttempts> attempts = systemAttempts(ordered.size());
  auto winner = raceConnect(*attempts, ordered, limit, until);
  if (!winner) return std::unexpected(std::move(winner.error()));
  return attempts->takeChannel(*winner, ordered[*winner].Name);
}

}  // namespace wire
