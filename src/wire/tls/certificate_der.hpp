#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

// A strict reader of the DER encoding (X.690) and, on top of it, the parts of
// an X.509 certificate (RFC 5280) that the program judges itself, the same on
// every system: the subject's common names, the subject alternative names and
// the name constraints. The TLS libraries have verified the chain's
// signatures already; this reading only has to agree with itself, on every
// system, about which names a certificate holds.
namespace wire {

using derBytes = std::span<const std::uint8_t>;

// One element: its identifier octet and its contents.
struct derElement {
  std::uint8_t Tag = 0;
  derBytes Content;
};

// The next element of `rest`, which is advanced past it; none when the bytes
// are not one whole DER element: a tag number above 30 (none of the
// structures read here has one), an indefinite length, a length not in its
// shortest form or longer than four octets, or contents beyond the bytes.
std::optional<derElement> readDer(derBytes& rest);

// True when `bytes` are whole DER elements one after the other, the
// contents of every constructed one (to `depth` levels) the same.
bool wellFormedDer(derBytes bytes, int depth = 16);

// A name-constraint subtree of the kinds the program applies: a DNS name
// or an IP address range (the address followed by its mask).
struct nameSubtree {
  bool Address = false;
  std::string Base;
};

struct nameConstraints {
  std::vector<nameSubtree> Permitted;
  std::vector<nameSubtree> Excluded;
  // Some subtree has a minimum other than 0 or a maximum (RFC 5280 says
  // they are not used).
  bool Limits = false;
};

// What a certificate says about names.
struct certificateNames {
  std::vector<std::string> CommonNames;  // the subject's CN values, bytes as encoded
  std::vector<std::string> DnsNames;     // the dNSName entries of the subject alternative names
  std::vector<std::string> Addresses;    // the iPAddress entries, raw bytes (any length)
  std::optional<nameConstraints> Constraints;
};

// Why a certificate could not be read.
enum class certificateFault {
  notDer,               // the certificate's own structure is not DER as RFC 5280 lays it out
  extensionExtraBytes,  // an extension with bytes after its value
  altNamesNotDer,       // the subject alternative names are not valid DER
  constraintsNotDer,    // the name constraints are not valid DER
};

// The names of the DER certificate `der`, read strictly.
std::expected<certificateNames, certificateFault> readCertificateNames(derBytes der);

}  // namespace wire
