/*
 * Runs raceConnect, interleaveFamilies, queryFor and resolveHost through tables, with fakes in
 * place of the operating system. In the race tests the race starts an attempt, waits until one
 * ends or a time is reached, and finishes the one that ended; fakeAttempts answers each step from
 * a script and logs it. Its clock is a plain variable, so a limit of 30 seconds costs no real time
 * and every logged time is exact. The resolver tests use the real clock, with look-up functions
 * that answer from the query or block until the test lets them go.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "support/url_host.hpp"
#include "wire/tcp/connect_race.hpp"
#include "wire/tcp/resolver.hpp"
#include "wire/tcp/tcp.hpp"

// The order and the timing of connection attempts, over a fake system whose
// clock moves only when the race waits, and the resolution of hosts over a
// fake resolver.
namespace {

using namespace std::chrono_literals;
using wire::clock;
using wire::failure;
using wire::failureCause;
using wire::socketAddress;
using ms = std::chrono::milliseconds;

// The middle field stays empty because these tests use only the family flag and the name.
socketAddress v4(const std::string& name) { return {false, "", name}; }
socketAddress v6(const std::string& name) { return {true, "", name}; }

// How one scripted attempt goes.
struct script {
  std::optional<ms> EndsAfter;                // none: it never ends
  failureCause Outcome = failureCause::none;  // none: it connects
  bool FailsAtStart = false;                  // it fails before any wait
};

// The fields left out keep their defaults, so an attempt with just a time ends by connecting, and
// one with no fields at all never ends.
script connects(ms after) { return {after}; }
script refused(ms after) { return {after, failureCause::connectRefused}; }
script hangs() { return {}; }
// It has no end time because the failure comes back from start itself and wait is never involved.
script unreachableAtStart() { return {std::nullopt, failureCause::connectFailed, true}; }
script unreachable(ms after) { return {after, failureCause::connectFailed}; }

// The system's attempts as a script plays them; it records what the race did
// and when, in milliseconds after the race began.
class fakeAttempts final : public wire::connectAttempts {
 public:
  // EndsAt takes its size from the member Scripts, not from the parameter, which has been moved
  // from by then. This works because Scripts is declared before EndsAt and so is initialized
  // first; keep the declarations in that order.
  explicit fakeAttempts(std::vector<script> scripts) : Scripts(std::move(scripts)), EndsAt(Scripts.size()) {}

  clock::time_point now() const override { return Now; }

  wire::result<void> start(std::size_t index, const socketAddress& address) override {
    note("start " + address.Name);
    // Gives every script a slot, so that names can be stored by index in whatever order the
    // attempts start. After the first call it changes nothing.
    Names.resize(Scripts.size());
    Names[index] = address.Name;
    const script& s = Scripts.at(index);
    // Returns before an end time is set, so wait never reports this attempt and the log gets no
    // "failed" line for it.
    if (s.FailsAtStart) return outcome(index);
    // A script without an end time leaves the slot empty, and wait passes over empty slots.
    if (s.EndsAfter) EndsAt[index] = Now + *s.EndsAfter;
    return {};
  }

  // Picks the attempt that ends earliest, provided it ends no later than `until`, and moves the
  // clock there. With an attempt ending at 400 ms and `until` at 250 ms it returns nothing and the
  // clock stands at 250 ms; the next wait can then find the attempt.
  std::optional<std::size_t> wait(clock::time_point until) override {
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < EndsAt.size(); ++i) {
      // The strict comparison between two end times gives a tie to the lower index.
      if (EndsAt[i] && *EndsAt[i] <= until && (!first || *EndsAt[i] < *EndsAt[*first])) first = i;
    }
    // The maximum keeps the clock from going back when the chosen attempt ended before the present
    // time.
    Now = first ? std::max(Now, *EndsAt[*first]) : until;
    return first;
  }

  wire::result<void> finish(std::size_t index) override {
    // Clearing the end time takes the attempt out of the running; otherwise the next wait would
    // report the same one again.
    EndsAt[index].reset();
    note(std::string(Scripts[index].Outcome == failureCause::none ? "connected " : "failed ") + Names[index]);
    return outcome(index);
  }

  // The race only names the winner; connecting tests take no channel.
  std::unique_ptr<wire::channel> takeChannel(std::size_t /*index*/, const std::string& /*address*/) override {
    return nullptr;
  }

  std::vector<std::string> Log;
  // Starts at the clock's zero point, the same value the test uses as the beginning of the race,
  // so the times in the log count from there.
  clock::time_point Now{};

 private:
  void note(const std::string& what) {
    Log.push_back(std::to_string(std::chrono::duration_cast<ms>(Now - clock::time_point{}).count()) + "ms " +
                  what);
  }

  wire::result<void> outcome(std::size_t index) const {
    if (Scripts[index].Outcome == failureCause::none) return {};
    failure f = wire::failureAt(Scripts[index].Outcome, Names[index]);
    // The expected text for this cause ends in the system's words, with the first letter in lower
    // case: "network is unreachable".
    if (f.Cause == failureCause::connectFailed) f.SystemText = "Network is unreachable";
    return std::unexpected(std::move(f));
  }

  std::vector<script> Scripts;
  std::vector<std::optional<clock::time_point>> EndsAt;
  std::vector<std::string> Names;
};

// The families already alternate here, and the logs show the race starting the addresses in just
// this order.
const std::vector<socketAddress> kThree{v4("192.0.2.1:80"), v6("[2001:db8::1]:80"), v4("192.0.2.2:80")};

TEST(ConnectRace, TimingAndOutcome) {
  struct row {
    std::string name;
    std::vector<script> scripts;
    wire::deadline until;  // after the race begins; the limit is at 30 s
    std::vector<std::string> log;
    std::string want;  // "winner <index>", or the failure in the client's words
    ms endsAt;
  };
  const clock::time_point begin{};
  // The next address starts when an attempt fails or when 250 ms have passed since the last start.
  // In the row about the last address tried, the starts are at 0, 250 and 500 ms, so the ends fall
  // at 900, 250 + 300 = 550 and 500 + 100 = 600 ms. The first address fails last, yet the third
  // one's failure is reported.
  const std::vector<row> rows{
      {"the first connects at once",
       {connects(1ms), hangs(), hangs()},
       std::nullopt,
       {"0ms start 192.0.2.1:80", "1ms connected 192.0.2.1:80"},
       "winner 0",
       1ms},
      {"a failure at the start lets the next one start at once",
       {unreachableAtStart(), connects(5ms), hangs()},
       std::nullopt,
       {"0ms start 192.0.2.1:80", "0ms start [2001:db8::1]:80", "5ms connected [2001:db8::1]:80"},
       "winner 1",
       5ms},
      {"a refusal lets the next one start at once",
       {refused(10ms), connects(5ms), hangs()},
       std::nullopt,
       {"0ms start 192.0.2.1:80", "10ms failed 192.0.2.1:80", "10ms start [2001:db8::1]:80",
        "15ms connected [2001:db8::1]:80"},
       "winner 1",
       15ms},
      {"a silent first one: the second starts after 250 ms and wins",
       {hangs(), connects(20ms), hangs()},
       std::nullopt,
       {"0ms start 192.0.2.1:80", "250ms start [2001:db8::1]:80", "270ms connected [2001:db8::1]:80"},
       "winner 1",
       270ms},
      {"the first one still wins after the second started",
       {connects(400ms), hangs(), hangs()},
       std::nullopt,
       {"0ms start 192.0.2.1:80", "250ms start [2001:db8::1]:80", "400ms connected 192.0.2.1:80"},
       "winner 0",
       400ms},
      {"all refused: the last address's failure",
       {refused(5ms), refused(5ms), refused(5ms)},
       std::nullopt,
       {"0ms start 192.0.2.1:80", "5ms failed 192.0.2.1:80", "5ms start [2001:db8::1]:80",
        "10ms failed [2001:db8::1]:80", "10ms start 192.0.2.2:80", "15ms failed 192.0.2.2:80"},
       "connect to 192.0.2.2:80: connection refused",
       15ms},
      {"the last address tried, not the last to fail, is reported",
       {refused(900ms), refused(300ms), unreachable(100ms)},
       std::nullopt,
       {"0ms start 192.0.2.1:80", "250ms start [2001:db8::1]:80", "500ms start 192.0.2.2:80",
        "550ms failed [2001:db8::1]:80", "600ms failed 192.0.2.2:80", "900ms failed 192.0.2.1:80"},
       "connect to 192.0.2.2:80: network is unreachable",
       900ms},
      {"all silent: the limit ends the race at 30 s",
       {hangs(), hangs(), hangs()},
       std::nullopt,
       {"0ms start 192.0.2.1:80", "250ms start [2001:db8::1]:80", "500ms start 192.0.2.2:80"},
       "connect to 192.0.2.2:80: time limit for connecting exceeded",
       30000ms},
      {"a deadline before the limit ends the race",
       {hangs(), hangs(), hangs()},
       begin + 300ms,
       {"0ms start 192.0.2.1:80", "250ms start [2001:db8::1]:80"},
       "context deadline exceeded",
       300ms},
      {"a deadline after the limit leaves the limit",
       {hangs(), hangs(), hangs()},
       begin + 31s,
       {"0ms start 192.0.2.1:80", "250ms start [2001:db8::1]:80", "500ms start 192.0.2.2:80"},
       "connect to 192.0.2.2:80: time limit for connecting exceeded",
       30000ms},
      {"a deadline already passed starts nothing",
       {connects(1ms), hangs(), hangs()},
       begin,
       {},
       "context deadline exceeded",
       0ms},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fakeAttempts attempts(r.scripts);
    // The limit and the caller's deadline are separate points in time, and the earlier one ends
    // the race with its own message. Only the limit's message names an address, the last one
    // started.
    auto result = wire::raceConnect(attempts, kThree, begin + wire::kConnectLimit, r.until);
    EXPECT_EQ(result ? "winner " + std::to_string(*result) : wire::describeFailure(result.error()), r.want);
    EXPECT_EQ(attempts.Log, r.log);
    // Checks that the race returns as soon as its result is known and does not wait on for the
    // attempts still open.
    EXPECT_EQ(attempts.Now, begin + r.endsAt);
  }
}

// The family is added to each name, so a comparison also notices an address whose flag was changed
// on the way.
std::vector<std::string> names(const std::vector<socketAddress>& addresses) {
  std::vector<std::string> out;
  for (const auto& a : addresses) out.push_back(a.Name + (a.V6 ? " v6" : " v4"));
  return out;
}

TEST(ConnectRace, FamiliesTakeTurns) {
  struct row {
    std::string name;
    std::vector<socketAddress> given;
    std::vector<std::string> want;
  };
  // The family of the first address goes first, then the two take turns, each in its given order,
  // and what is left of the longer one follows. From a, b in IPv6 and c, d, e in IPv4 comes a, c,
  // b, d, e.
  const std::vector<row> rows{
      {"IPv6 first", {v6("a"), v6("b"), v4("c"), v4("d"), v4("e")}, {"a v6", "c v4", "b v6", "d v4", "e v4"}},
      {"IPv4 first", {v4("a"), v6("b"), v6("c"), v4("d")}, {"a v4", "b v6", "d v4", "c v6"}},
      {"one family", {v4("a"), v4("b")}, {"a v4", "b v4"}},
      {"one address", {v6("a")}, {"a v6"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(names(wire::interleaveFamilies(r.given)), r.want);
  }
}

TEST(Resolver, WhatIsAsked) {
  struct row {
    std::string host;  // as uri::url::AsciiHost holds it
    std::string name;
    bool numeric;
    bool loopback;
  };
  // A name is loopback when it is localhost or ends in .localhost, whatever its case, with at most
  // one trailing dot; it is then asked for as plain "localhost". Addresses are numeric and do not
  // set the loopback flag, not even 127.0.0.1.
  const std::vector<row> rows{
      {"api.example.test", "api.example.test", false, false},
      {"api.example.test.", "api.example.test.", false, false},
      {"localhost", "localhost", false, true},
      {"LocalHost.", "localhost", false, true},
      {"api.localhost", "localhost", false, true},
      {"a.b.LOCALHOST.", "localhost", false, true},
      {"notlocalhost", "notlocalhost", false, false},
      {"localhost.example", "localhost.example", false, false},
      {"localhost..", "localhost..", false, false},
      {"127.0.0.1", "127.0.0.1", true, false},
      {"::1", "::1", true, false},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1", true, false},
      {"fe80::1%eth0", "fe80::1%eth0", true, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.host);
    const wire::hostQuery q = wire::queryFor(*wire::hostOf(r.host, "443"));
    EXPECT_EQ(q.Name, r.name);
    EXPECT_EQ(q.Numeric, r.numeric);
    EXPECT_EQ(q.Loopback, r.loopback);
  }
}

TEST(Resolver, Outcomes) {
  using wire::lookUpAnswer;
  using wire::lookUpStatus;
  // A resolver that answers only when the test ends, like one that never does.
  auto released = std::make_shared<std::promise<void>>();
  // The look-up below holds its own copy of this future, so the state it waits on lives as long as
  // the function object does.
  std::shared_future<void> release = released->get_future().share();
  const wire::lookUpFunction silent = [release](const wire::hostQuery&, const std::string&) {
    release.wait();
    return lookUpAnswer{};
  };
  auto answering = [](lookUpStatus status, std::string text = {}) -> wire::lookUpFunction {
    return [status, text](const wire::hostQuery&, const std::string&) {
      return lookUpAnswer{status, {}, text};
    };
  };
  const wire::lookUpFunction nothing = answering(lookUpStatus::notFound);
  // Claims success but brings no address; the result must be the same as for a name that was not
  // found.
  const wire::lookUpFunction foundEmpty = answering(lookUpStatus::found);
  const wire::lookUpFunction temporary = answering(lookUpStatus::temporary);
  const wire::lookUpFunction failed = answering(lookUpStatus::failed, "Unknown error");
  // Answers addresses only: a loopback name must not reach a resolver.
  const wire::lookUpFunction found = [](const wire::hostQuery& q, const std::string& port) {
    if (!q.Numeric) return lookUpAnswer{lookUpStatus::temporary, {}, {}};
    return lookUpAnswer{lookUpStatus::found, {v4(q.Name + " numeric " + port)}, {}};
  };
  const wire::lookUpFunction named = [](const wire::hostQuery& q, const std::string& port) {
    return lookUpAnswer{lookUpStatus::found, {v4(q.Name + (q.Numeric ? " numeric " : " name ") + port)}, {}};
  };
  struct row {
    std::string name;
    std::string host;
    const wire::lookUpFunction* lookUp;
    ms limit;
    // Counted from the start of the row: none means no deadline, a negative value one that has
    // already passed.
    std::optional<ms> until;
    std::string want;
  };
  const std::vector<row> rows{
      {"a name", "api.example.test", &named, 30s, std::nullopt, "api.example.test name 8080"},
      {"a loopback name", "API.localhost", &found, 30s, std::nullopt,
       "127.0.0.1 numeric 8080|::1 numeric 8080"},
      {"localhost", "localhost.", &found, 30s, std::nullopt, "127.0.0.1 numeric 8080|::1 numeric 8080"},
      {"an address", "[::1]", &found, 30s, std::nullopt, "::1 numeric 8080"},
      {"no address", "api.example.test", &nothing, 30s, std::nullopt,
       "lookup api.example.test: host name not found"},
      {"found without an address", "api.example.test", &foundEmpty, 30s, std::nullopt,
       "lookup api.example.test: host name not found"},
      {"temporary failure", "api.example.test", &temporary, 30s, std::nullopt,
       "lookup api.example.test: temporary failure in name resolution"},
      {"another failure", "api.example.test", &failed, 30s, std::nullopt,
       "lookup api.example.test: unknown error"},
      {"silent until the deadline", "api.example.test", &silent, 30s, 20ms, "context deadline exceeded"},
      {"silent until the limit", "api.example.test", &silent, 20ms, 30s,
       "connect to api.example.test:8080: time limit for connecting exceeded"},
      {"the deadline already passed", "127.0.0.1", &found, 30s, -1ms, "context deadline exceeded"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Read afresh for each row, so the time that earlier rows spent waiting does not use up this
    // row's limit.
    const auto now = clock::now();
    wire::deadline until;
    if (r.until) until = now + *r.until;
    auto result = wire::resolveHost(support::urlHost(r.host, "8080"), now + r.limit, until, *r.lookUp);
    std::string got;
    if (result) {
      for (const auto& a : *result) got += (got.empty() ? "" : "|") + a.Name;
    } else {
      got = wire::describeFailure(result.error());
    }
    EXPECT_EQ(got, r.want);
  }
  // Must come after the loop: released earlier, the silent look-up would answer at once and the
  // two rows that wait for a deadline or a limit would not run into it.
  released->set_value();
}

}  // namespace
