// Fuzzes one HTTP/1.1 exchange from the client's side: the input is what the
// server sends, handed to the client in pieces of a size the first input
// byte chooses (one byte up to a whole read, most of them cutting lines).
// That byte also chooses whether the server then sends a byte that never
// ends a line without end, and whether the sink refuses the head.
// Invariants checked:
// - the exchange ends with exactly one outcome: complete without a
//   failure, or failed with a cause whose words are not empty;
// - a complete exchange read an answer that a plain reading of the input
//   accepts too: "HTTP/1." DIGIT SP and three digits first, no NUL and no
//   bare CR before the first blank line;
// - the sink sees the head once, before any body, and no more body than the
//   server sent (the endless byte aside, which the sink stops);
// - the reader keeps its memory bounded: libFuzzer's -malloc_limit_mb (set
//   by fuzz/run.sh) fails any allocation beyond the head limit's order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>

#include "support/wire_kit.hpp"
#include "wire/byte_channel.hpp"
#include "wire/host.hpp"
#include "wire/http1/http1_exchange.hpp"
#include "wire/transport.hpp"

namespace {

void check(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken at %s:%u\n", where.file_name(), static_cast<unsigned>(where.line()));
  std::abort();
}

constexpr std::size_t kMostBody = 1 << 20;

bool digit(char c) { return c >= '0' && c <= '9'; }

// The first head as a plain reading sees it: a status line, then no NUL
// and no CR without its LF before the first blank line.
bool plainlyValid(std::string_view input) {
  if (input.size() < 12 || !input.starts_with("HTTP/1.") || !digit(input[7]) || input[8] != ' ' ||
      !digit(input[9]) || input[9] == '0' || !digit(input[10]) || !digit(input[11])) {
    return false;
  }
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\0' || (input[i] == '\r' && (i + 1 == input.size() || input[i + 1] != '\n')))
      return false;
    if (input.substr(i).starts_with("\n\n") || input.substr(i).starts_with("\n\r\n")) return true;
  }
  return false;  // the head never ended
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  static const std::size_t kPieces[] = {1, 2, 3, 5, 8, 13, 64, 1 << 16};
  const bool endless = (control & 0x40) != 0;
  const bool refuseHead = (control & 0x80) != 0;

  wirekit::scriptedChannel channel({std::string(input)}, kPieces[control % 8]);
  if (endless) {
    channel.Filler = "a";
    // Whole reads: the endless part is not what is fuzzed.
    channel.FillerPiece = wirekit::scriptedChannel::kWhole;
  }
  wire::wireRequest request;
  request.Method = "POST";
  request.Host = *wire::hostOf("127.0.0.1", "80");
  request.Target = "/api/triggers";
  request.Headers = {{"Host", "127.0.0.1"}, {"Content-Length", "2"}};
  request.Body = "{}";
  wirekit::recordingSink sink;
  sink.RefuseHead = refuseHead;
  sink.MostBody = kMostBody;

  const wire::wireOutcome outcome = wire::exchangeHttp1(channel, request, sink);

  check(sink.OutOfOrder == 0 && sink.EmptyPieces == 0);
  check(sink.Heads == 0 ||
        (sink.Status >= 100 && sink.Status <= 999 && (sink.Status >= 200 || sink.Status == 101)));
  if (!endless) check(sink.Body.size() <= input.size());
  if (outcome.Phase == wire::wirePhase::complete) {
    check(outcome.Failure.Cause == wire::failureCause::none);
    check(sink.Heads == 1);
    check(plainlyValid(input));
  } else if (outcome.Failure.Cause == wire::failureCause::stoppedBySink) {
    check(endless && sink.Body.size() > kMostBody);
  } else {
    check(outcome.Failure.Cause != wire::failureCause::none);
    check(!wire::describeFailure(outcome.Failure).empty());
    check((outcome.Phase == wire::wirePhase::inBody) == (sink.Heads == 1));
  }
  return 0;
}
