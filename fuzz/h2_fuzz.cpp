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

// The server's side: hands out the input in pieces, then the endless
// piece over and over up to the budget (the deadline), else the end of the
// stream; keeps what the client sent.
class scriptedChannel final : public wire::channel {
 public:
  static constexpr std::size_t kBudget = 1 << 20;

  scriptedChannel(std::string_view input, std::size_t piece, std::string_view endless)
      : Input(input), Piece(piece), Endless(endless) {}

  wire::result<void> sendAll(std::string_view data, const wire::deadline&) override {
    Sent.append(data);
    return {};
  }
  wire::result<std::size_t> receive(char* buffer, std::size_t size, const wire::deadline&) override {
    if (Input.empty() && !Endless.empty()) return endless(buffer, std::min(size, Piece));
    const std::size_t n = std::min({size, Piece, Input.size()});
    Input.copy(buffer, n);
    Input.remove_prefix(n);
    return n;
  }
  const std::string& address() const override { return Address; }

  std::string Sent;
  std::size_t EndlessGiven = 0;

 private:
  wire::result<std::size_t> endless(char* buffer, std::size_t size) {
    if (EndlessGiven >= kBudget) {
      wire::failure f;
      f.Cause = wire::failureCause::deadlinePassed;
      return std::unexpected(f);
    }
    for (std::size_t i = 0; i < size; ++i) buffer[i] = Endless[(EndlessGiven + i) % Endless.size()];
    EndlessGiven += size;
    return size;
  }

  std::string_view Input;
  std::size_t Piece;
  std::string_view Endless;
  std::string Address = "127.0.0.1:443";
};

class countingSink final : public wire::responseSink {
 public:
  explicit countingSink(bool refuseHead) : RefuseHead(refuseHead) {}
  bool onHead(int status, const wire::headerList&) override {
    check(Heads == 0 && Body == 0);
    check(status >= 200 && status <= 999);
    ++Heads;
    return !RefuseHead;
  }
  text::status onBody(std::string_view bytes) override {
    check(Heads == 1 && !RefuseHead);
    Body += bytes.size();
    return {};
  }
  int Heads = 0;
  std::size_t Body = 0;

 private:
  bool RefuseHead;
};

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

  scriptedChannel channel(input, kPieces[control % 5], endless.Bytes);
  wire::wireRequest request;
  request.Method = "POST";
  request.Tls = true;
  request.Host = *wire::hostOf("127.0.0.1", "443");
  request.Target = "/api/triggers";
  request.Headers = {{"Host", "127.0.0.1"}, {"Content-Type", "application/json"}};
  const std::string& body = kBodies[(control / 5) % 3];
  if (!body.empty()) request.Body = body;
  countingSink sink((control & 0x80) != 0);

  const wire::wireOutcome outcome = wire::exchangeHttp2(channel, request, sink);

  check(channel.Sent.starts_with(wire::kClientPreface));
  check(sink.Body <= input.size() + channel.EndlessGiven);
  if (endless.Idle && endsAtAFrameBoundary(input)) check(channel.EndlessGiven < scriptedChannel::kBudget);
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
