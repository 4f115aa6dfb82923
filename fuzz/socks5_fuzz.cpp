// Fuzzes the reading of a SOCKS5 proxy's replies. The first byte of the
// input chooses the reply (its low two bits: the method choice without and
// with a password offered, the authentication answer, the connect reply);
// the rest is what the proxy sends, also replayed as the whole exchange.
// Invariants checked:
// - reading never crashes;
// - a reply once complete stays complete, and a fault once found stays the
//   same fault, as more bytes arrive;
// - a reply still incomplete never asks for more than kSocksReplyLimit
//   bytes in all, and a complete one is never longer;
// - the whole exchange over those bytes ends and never reads a byte beyond
//   the replies it needed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "support/wire_kit.hpp"
#include "wire/socks/socks5.hpp"

namespace {

void check(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken at %s:%u\n", where.file_name(), static_cast<unsigned>(where.line()));
  std::abort();
}

wire::socksProgress readAs(unsigned which, std::string_view bytes) {
  switch (which) {
    case 0:
      return wire::readSocksMethod(bytes, false);
    case 1:
      return wire::readSocksMethod(bytes, true);
    case 2:
      return wire::readSocksAuthReply(bytes);
    default:
      return wire::readSocksConnectReply(bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned which = data[0] & 3U;
  const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
  std::optional<wire::socksProgress> settled;  // the first complete or failed reading
  for (std::size_t n = 0; n <= reply.size(); ++n) {
    auto progress = readAs(which, reply.substr(0, n));
    if (settled) {
      check(progress == *settled);
      continue;
    }
    if (!progress || *progress == 0) {
      check(n <= wire::kSocksReplyLimit);
      settled = progress;
      continue;
    }
    check(n + *progress <= wire::kSocksReplyLimit);
  }
  // The whole exchange, with and without credentials, over the same bytes.
  for (bool withPassword : {false, true}) {
    wirekit::scriptedChannel proxy({std::string(reply)});  // the input, then the end of the stream
    proxy.Address = "127.0.0.1:1080";
    std::optional<wire::socksCredentials> credentials;
    if (withPassword) credentials = wire::socksCredentials{"me", "pw"};
    auto done = wire::socksConnect(proxy, {wire::socksDestination::kind::name, "api.example", 443},
                                   credentials, std::nullopt);
    check(proxy.Total <= 3 * wire::kSocksReplyLimit);
    if (!done) continue;
    // Exactly the replies were taken: the connect reply ends at the last
    // byte read, and is not whole one byte sooner.
    const std::size_t start = withPassword ? 4 : 2;
    check(proxy.Total > start);
    const std::string_view connect = reply.substr(start, proxy.Total - start);
    check(wire::readSocksConnectReply(connect) == wire::socksProgress(0));
    check(wire::readSocksConnectReply(connect.substr(0, connect.size() - 1)) != wire::socksProgress(0));
  }
  return 0;
}
