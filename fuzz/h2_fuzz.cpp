// Fuzzes one HTTP/2 exchange from the client's side: the input is what the
// server sends, handed to the client in pieces, and the client's frame
// reader, HPACK decoder and stream handling all read it. The first input
// byte chooses the size of the pieces, the size of the request body (none,
// small, or larger than the first flow-control window) and whether the sink
// refuses the head. The second byte chooses what the server sends once the
// input has run out: the end of the stream, or one frame over and over that
// never ends the response (PING, SETTINGS, an unknown type, PRIORITY, empty
// DATA, empty CONTINUATION of a header block that never ends,
// WINDOW_UPDATE), up to a budget of bytes after which the channel reports
// the deadline passed, as a real one would. Invariants checked:
// - the exchange ends;
// - a flood of frames that carry nothing, starting at a frame boundary, is
//   ended by the client before the budget runs out;
// - the client's first bytes are the connection preface;
// - a complete exchange has no failure, a failed one has a cause, and its
//   words are not empty unless the sink stopped it;
// - the sink sees the head once, before any body, and a body of no more
//   bytes than the server sent.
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
#include "wire/http2/h2_exchange.hpp"
#include "wire/http2/h2_frames.hpp"
#include "wire/transport.hpp"

namespace {

void check(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken at %s:%u\n", where.file_name(), static_cast<unsigned>(where.line()));
  std::abort();
}

// The most filler bytes the server sends; then its reads fail as the
// deadline would end them.
constexpr std::size_t kBudget = 1 << 20;

// Whether `input` is whole frames, as far as their headers tell.
bool endsAtAFrameBoundary(std::string_view input) {
  std::size_t at = 0;
  while (at + wire::kFrameHeaderSize <= input.size()) {
    const auto byte = [&](std::size_t i) {
      return static_cast<std::size_t>(static_cast<unsigned char>(input[at + i]));
    };
    at += wire::kFrameHeaderSize + (byte(0) << 16 | byte(1) << 8 | byte(2));
  }
  return at == input.size();
}

std::string frameOf(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
  return wire::frameHeader(payload.size(), static_cast<wire::frameType>(type), flags, stream) +
         std::string(payload);
}

// What the server may send without end; `Idle` when every frame carries
// nothing for the response whatever came before.
struct endlessPiece {
  std::string Bytes;
  bool Idle;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t control = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
  static const std::size_t kPieces[] = {1, 7, 9, 64, 1 << 16};
  static const std::string kBodies[] = {"", std::string(78, 'm'), std::string(70000, 'm')};
  static const endlessPiece kEndless[] = {
      {"", false},
      {frameOf(6, 0, 0, "12345678"), true},
      {frameOf(4, 0, 0, ""), true},
      {frameOf(0x42, 0, 0, ""), true},
      {frameOf(2, 0, 1, std::string(4, '\0') + "\x10"), true},
      {frameOf(0, 0, 1, ""), true},
      {frameOf(9, 0, 1, ""), true},
      {frameOf(8, 0, 0, std::string(3, '\0') + "\x01"), false},
  };
  const endlessPiece& endless = kEndless[data[1] % std::size(kEndless)];

  wirekit::scriptedChannel channel({std::string(input)}, kPieces[control % 5]);
  channel.Filler = endless.Bytes;
  channel.FillerBudget = kBudget;
  channel.Address = "127.0.0.1:443";
  wire::wireRequest request;
  request.Method = "POST";
  request.Tls = true;
  request.Host = *wire::hostOf("127.0.0.1", "443");
  request.Target = "/api/triggers";
  request.Headers = {{"Host", "127.0.0.1"}, {"Content-Type", "application/json"}};
  const std::string& body = kBodies[(control / 5) % 3];
  if (!body.empty()) request.Body = body;
  wirekit::recordingSink sink;
  sink.RefuseHead = (control & 0x80) != 0;

  const wire::wireOutcome outcome = wire::exchangeHttp2(channel, request, sink);

  check(channel.written().starts_with(wire::kClientPreface));
  check(sink.OutOfOrder == 0);
  check(sink.Heads == 0 || (sink.Status >= 200 && sink.Status <= 999));
  check(sink.Body.size() <= input.size() + channel.FillerGiven);
  if (endless.Idle && endsAtAFrameBoundary(input)) check(channel.FillerGiven < kBudget);
  if (outcome.Phase == wire::wirePhase::complete) {
    check(outcome.Failure.Cause == wire::failureCause::none);
  } else {
    check(outcome.Failure.Cause != wire::failureCause::none);
    check(outcome.Failure.Cause != wire::failureCause::stoppedBySink);  // the sink never fails here
    check(!wire::describeFailure(outcome.Failure).empty());
    check((outcome.Phase == wire::wirePhase::inBody) == (sink.Heads == 1));
  }
  return 0;
}
