#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "wire/host.hpp"
#include "wire/tls/certificate_der.hpp"
#include "wire/transport.hpp"

// The program's own judgement of a verified chain's names, the same on every
// system and run after the system's verifier: the encoding of the names and
// extensions, every CA's name constraints, and the host match, all on the
// names as this program reads them (wire/tls/certificate_der.hpp) and compared
// in one form (wire/tls/certificate_names.hpp). So no spelling of a name can
// pass the constraints and still match the host, or the other way round.
namespace wire {

// The host a certificate must name: a DNS name, or an IP address as its
// 4 or 16 bytes.
struct certificateHost {
  std::string Name;
  std::optional<std::string> Address;
};

// The host a certificate must name for `host`: a name without its one
// trailing dot (SNI and certificates write none), an address as its bytes
// (a zone names an interface of this machine, which no certificate holds).
certificateHost certificateHostOf(const wireHost& host);

// Judges `chain`, the DER certificates from the leaf to the trust anchor.
// Refusals: a certificate below the anchor that is not strict DER, or one
// with an extension with bytes after its value, or subject alternative names
// or name constraints that are not valid DER (certificateRejected); a leaf
// name outside a CA's permitted subtrees or inside an excluded one
// (certificateRejected); no subject alternative name that names the host
// (certificateNameMismatch).
result<void> checkChainNames(std::span<const derBytes> chain, const certificateHost& host);

// The encoding refusals of checkChainNames alone, for a system whose own
// verifier would word them otherwise if it went first.
result<void> checkChainEncoding(std::span<const derBytes> chain);

}  // namespace wire
