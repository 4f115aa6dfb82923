#include "wire/tls/certificate_chain.hpp"

#include <algorithm>
#include <vector>

#include "wire/tls/certificate_names.hpp"

namespace wire {
namespace {

// A refusal in the verifier's words (after "x509: ").
failure refused(std::string_view words) { return failureOf(failureCause::certificateRejected, words); }

failure faultFailure(certificateFault fault) {
  switch (fault) {
    case certificateFault::notDer:
      return refused("certificate is not valid DER");
    case certificateFault::extensionExtraBytes:
      return refused("certificate extension has bytes after its value");
    case certificateFault::altNamesNotDer:
      return refused("subject alternative name is not valid DER");
    case certificateFault::constraintsNotDer:
      return refused("name constraints are not valid DER");
  }
  return refused("certificate is not valid DER");
}

std::span<const std::uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A name of the leaf that the CAs' constraints hold it to.
struct leafName {
  bool Address = false;
  std::string Value;
};

// The leaf's alternative names, and its common names that read as dotted
// host names when it has no DNS name, as other verifiers hold them too.
std::vector<leafName> constrainedNames(const certificateNames& leaf) {
  std::vector<leafName> names;
  names.reserve(leaf.DnsNames.size() + leaf.Addresses.size() + leaf.CommonNames.size());
  for (const auto& n : leaf.DnsNames) names.push_back({false, n});
  for (const auto& a : leaf.Addresses) names.push_back({true, a});
  if (leaf.DnsNames.empty()) {
    for (const auto& cn : leaf.CommonNames)
      if (commonNameLooksLikeHost(cn)) names.push_back({false, cn});
  }
  return names;
}

bool inside(const leafName& name, const nameSubtree& base) {
  if (name.Address != base.Address) return false;
  if (!name.Address) return insideNameSubtree(name.Value, base.Base);
  return insideAddressSubtree(bytesOf(name.Value), bytesOf(base.Base));
}

result<void> checkConstraints(const nameConstraints& nc, const std::vector<leafName>& names) {
  if (nc.Limits) return std::unexpected(refused("name constraints minimum and maximum not supported"));
  for (const leafName& name : names) {
    if (std::ranges::any_of(nc.Excluded, [&](const nameSubtree& s) { return inside(name, s); }))
      return std::unexpected(refused("excluded subtree violation"));
    const bool constrained =
        std::ranges::any_of(nc.Permitted, [&](const nameSubtree& s) { return s.Address == name.Address; });
    if (constrained &&
        std::ranges::none_of(nc.Permitted, [&](const nameSubtree& s) { return inside(name, s); }))
      return std::unexpected(refused("permitted subtree violation"));
  }
  return {};
}

bool namesHost(const certificateNames& leaf, const certificateHost& host) {
  if (host.Address) return std::ranges::find(leaf.Addresses, *host.Address) != leaf.Addresses.end();
  return std::ranges::any_of(leaf.DnsNames,
                             [&](const std::string& n) { return certificateNameMatches(host.Name, n); });
}

}  // namespace

namespace {

// The names of every certificate of `chain`, none for an anchor that does
// not read: it came from the trust store and the system's verifier took it
// as it is; the certificates below it came from the server.
result<std::vector<std::optional<certificateNames>>> readChain(std::span<const derBytes> chain) {
  if (chain.empty()) return std::unexpected(failureOf(failureCause::unknownAuthority));
  std::vector<std::optional<certificateNames>> read;
  read.reserve(chain.size());
  for (std::size_t i = 0; i < chain.size(); ++i) {
    auto names = readCertificateNames(chain[i]);
    if (!names && (i == 0 || i + 1 < chain.size())) return std::unexpected(faultFailure(names.error()));
    read.push_back(names ? std::optional(std::move(*names)) : std::nullopt);
  }
  return read;
}

}  // namespace

result<void> checkChainEncoding(std::span<const derBytes> chain) {
  if (auto read = readChain(chain); !read) return std::unexpected(read.error());
  return {};
}

result<void> checkChainNames(std::span<const derBytes> chain, const certificateHost& host) {
  auto chainNames = readChain(chain);
  if (!chainNames) return std::unexpected(chainNames.error());
  const auto& read = *chainNames;
  const std::vector<leafName> names = constrainedNames(*read[0]);
  for (std::size_t i = 1; i < read.size(); ++i) {
    if (!read[i] || !read[i]->Constraints) continue;
    if (auto ok = checkConstraints(*read[i]->Constraints, names); !ok) return ok;
  }
  if (!namesHost(*read[0], host)) return std::unexpected(failureOf(failureCause::certificateNameMismatch));
  return {};
}

certificateHost certificateHostOf(const wireHost& host) {
  if (!host.isName()) return {"", host.addressBytes()};
  std::string_view name = host.Name;
  if (name.ends_with('.')) name.remove_suffix(1);
  return {std::string(name), std::nullopt};
}

}  // namespace wire
