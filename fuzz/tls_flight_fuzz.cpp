// Fuzzes the watch on a server's answer to the hello (records, handshake
// message headers, the ServerHello's ALPN answer). The input is the bytes
// a server sends. Invariants checked:
// - watching never crashes;
// - the verdict is the same whether the bytes come at once, one by one, or
//   in two pieces split anywhere;
// - a verdict other than fine stays when more bytes follow.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>

#include "wire/tls/tls_flight.hpp"

namespace {

void check(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken at %s:%u\n", where.file_name(), static_cast<unsigned>(where.line()));
  std::abort();
}

constexpr std::string_view kOffer("\x02h2\x08http/1.1", 12);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto whole = wire::serverFlight(kOffer).take(input);
  wire::serverFlight bytes(kOffer);
  auto oneByOne = wire::serverFlight::verdict::fine;
  for (char c : input) oneByOne = bytes.take(std::string_view(&c, 1));
  check(whole == oneByOne);
  const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
  wire::serverFlight halves(kOffer);
  (void)halves.take(input.substr(0, split));
  check(halves.take(input.substr(split)) == whole);
  if (whole != wire::serverFlight::verdict::fine) check(halves.take(input) == whole);
  return 0;
}
