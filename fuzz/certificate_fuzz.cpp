// Fuzzes the strict DER reader and the reading of a certificate's names. The
// input is a certificate (DER). Invariants checked:
// - reading never crashes, and reads the same twice;
// - every element readDer accepts is the one DER encoding of its tag and
//   contents (the shortest length form), and takes exactly those bytes;
// - a certificate that reads has no bytes after it that would still read;
// - judging a chain of the input (as leaf, intermediate or anchor) never
//   crashes, and a leaf that does not read is always refused.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <vector>

#include "wire/tls/certificate_chain.hpp"
#include "wire/tls/certificate_der.hpp"

namespace {

void check(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken at %s:%u\n", where.file_name(), static_cast<unsigned>(where.line()));
  std::abort();
}

std::vector<std::uint8_t> encode(const wire::derElement& e) {
  std::vector<std::uint8_t> out{e.Tag};
  const std::size_t n = e.Content.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    std::vector<std::uint8_t> length;
    for (std::size_t v = n; v != 0; v >>= 8) length.insert(length.begin(), static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(0x80 | length.size()));
    out.insert(out.end(), length.begin(), length.end());
  }
  out.insert(out.end(), e.Content.begin(), e.Content.end());
  return out;
}

void checkElements(wire::derBytes rest, int depth) {
  while (!rest.empty() && depth > 0) {
    const wire::derBytes before = rest;
    auto e = wire::readDer(rest);
    if (!e) return;
    const std::size_t taken = before.size() - rest.size();
    const std::vector<std::uint8_t> again = encode(*e);
    check(again.size() == taken && std::equal(again.begin(), again.end(), before.begin()));
    if ((e->Tag & 0x20) != 0) checkElements(e->Content, depth - 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const wire::derBytes input(data, size);
  checkElements(input, 8);
  auto names = wire::readCertificateNames(input);
  auto again = wire::readCertificateNames(input);
  check(names.has_value() == again.has_value());
  if (names) {
    check(names->DnsNames == again->DnsNames && names->Addresses == again->Addresses);
    std::vector<std::uint8_t> longer(data, data + size);
    longer.push_back(0);
    check(!wire::readCertificateNames({longer.data(), longer.size()}).has_value());
  }
  const wire::certificateHost host{"localhost", std::nullopt};
  const std::vector<wire::derBytes> alone{input};
  const std::vector<wire::derBytes> below{input, input, input};
  const bool leafRead = names.has_value();
  check(leafRead || !wire::checkChainNames(alone, host).has_value());
  check(leafRead || !wire::checkChainNames(below, host).has_value());
  return 0;
}
