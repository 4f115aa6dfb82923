/*
 * Pulls the names out of one DER certificate: common names of the subject, DNS names and addresses
 * among the alternative names, and name constraints. readCertificateNames opens the outer layers
 * and hands the signed part to readTbs, which walks its fields in order and passes the subject and
 * each extension to their readers. The readers share one habit: a view of the bytes still unread
 * shrinks as elements are taken, and bytes left over at the end of a structure are a fault. The
 * results gather in a single certificateNames, and the first fault ends the reading.
 */
#include "wire/tls/certificate_der.hpp"

#include <algorithm>
#include <array>

namespace wire {
namespace {

constexpr std::uint8_t kBoolean = 0x01;
constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kOid = 0x06;
constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kSet = 0x31;
constexpr std::uint8_t kConstructed = 0x20;

// The contents of the object identifiers read here.
constexpr std::array<std::uint8_t, 3> kCommonName{0x55, 0x04, 0x03};
constexpr std::array<std::uint8_t, 3> kSubjectAltName{0x55, 0x1d, 0x11};
constexpr std::array<std::uint8_t, 3> kNameConstraints{0x55, 0x1d, 0x1e};

// GeneralName (RFC 5280, 4.2.1.6): the context tags of its choices, each
// primitive or constructed as its type is.
constexpr std::uint8_t kDnsName = 0x82;
constexpr std::uint8_t kIpAddress = 0x87;
// Tags are compared whole, so a DNS name in constructed form (0xa2) is not in the list and is
// refused.
constexpr std::array<std::uint8_t, 9> kGeneralNameTags{0xa0, 0x81, 0x82, 0xa3, 0xa4, 0xa5, 0x86, 0x87, 0x88};

bool equals(derBytes bytes, std::span<const std::uint8_t> oid) { return std::ranges::equal(bytes, oid); }

// Copies the bytes as they stand, zero bytes included; an address therefore stays raw bytes, not
// dotted text.
std::string text(derBytes bytes) { return {bytes.begin(), bytes.end()}; }

// The next element of `rest` when its tag is `tag`, else none (nothing read).
std::optional<derElement> take(derBytes& rest, std::uint8_t tag) {
  // A missing element and a malformed one both give none and leave `rest` where it was. A caller
  // that takes an optional element thus finds a broken one still there, and its later check for
  // leftover bytes fails.
  if (rest.empty() || rest.front() != tag) return std::nullopt;
  return readDer(rest);
}

// One GeneralName, checked; the DNS names and addresses kept in `names`.
bool readGeneralName(const derElement& e, certificateNames* names) {
  if (std::ranges::find(kGeneralNameTags, e.Tag) == kGeneralNameTags.end()) return false;
  // Choices whose content is not kept, such as a directory name (0xa4), must still be well formed
  // inside.
  if ((e.Tag & kConstructed) != 0 && !wellFormedDer(e.Content)) return false;
  if (names != nullptr && e.Tag == kDnsName) names->DnsNames.push_back(text(e.Content));
  if (names != nullptr && e.Tag == kIpAddress) names->Addresses.push_back(text(e.Content));
  return true;
}

// SubjectAltName: a SEQUENCE of GeneralName and nothing after it.
bool readAltNames(derBytes value, certificateNames& names) {
  auto seq = take(value, kSequence);
  if (!seq || !value.empty()) return false;
  derBytes rest = seq->Content;
  while (!rest.empty()) {
    auto e = readDer(rest);
    if (!e || !readGeneralName(*e, &names)) return false;
  }
  return true;
}

// GeneralSubtrees: SEQUENCE of { base GeneralName, minimum [0] DEFAULT 0,
// maximum [1] OPTIONAL }.
bool readSubtrees(derBytes rest, std::vector<nameSubtree>& out, bool& limits) {
  if (rest.empty()) return false;  // SIZE (1..MAX)
  while (!rest.empty()) {
    auto subtree = take(rest, kSequence);
    if (!subtree) return false;
    derBytes inner = subtree->Content;
    auto base = readDer(inner);
    // Null because a constraint's base is no name of the certificate; it goes to `out` below
    // instead.
    if (!base || !readGeneralName(*base, nullptr)) return false;
    if (auto minimum = take(inner, 0x80)) {
      if (minimum->Content.empty()) return false;
      // A minimum written out as 0 equals the default and sets no limit; a content byte of 01
      // does.
      limits = limits || std::ranges::any_of(minimum->Content, [](std::uint8_t b) { return b != 0; });
    }
    if (auto maximum = take(inner, 0x81)) {
      if (maximum->Content.empty()) return false;
      // Even a maximum of 0 is a limit, since only its absence means none. checkConstraints
      // refuses constraints with limits.
      limits = true;
    }
    if (!inner.empty()) return false;
    if (base->Tag == kDnsName || base->Tag == kIpAddress) {
      out.push_back({base->Tag == kIpAddress, text(base->Content)});
    }
  }
  return true;
}

// NameConstraints: SEQUENCE { permittedSubtrees [0], excludedSubtrees [1] }.
bool readConstraints(derBytes value, nameConstraints& nc) {
  auto seq = take(value, kSequence);
  if (!seq || !value.empty()) return false;
  derBytes rest = seq->Content;
  if (auto permitted = take(rest, 0xa0);
      permitted && !readSubtrees(permitted->Content, nc.Permitted, nc.Limits))
    return false;
  if (auto excluded = take(rest, 0xa1); excluded && !readSubtrees(excluded->Content, nc.Excluded, nc.Limits))
    return false;
  // Also enforces the order: with [1] before [0], the first take finds nothing, the second reads
  // [1], and [0] is left over.
  return rest.empty();
}

// Name: SEQUENCE of SET of SEQUENCE { type OID, value }; the CN values kept.
bool readSubject(derBytes name, certificateNames& names) {
  while (!name.empty()) {
    auto set = take(name, kSet);
    if (!set || set->Content.empty()) return false;
    derBytes attributes = set->Content;
    while (!attributes.empty()) {
      auto attribute = take(attributes, kSequence);
      if (!attribute) return false;
      derBytes inner = attribute->Content;
      auto type = take(inner, kOid);
      auto value = readDer(inner);
      if (!type || !value || !inner.empty()) return false;
      // The value's own tag is not looked at, so the bytes are kept whichever string type holds
      // them.
      if (equals(type->Content, kCommonName)) names.CommonNames.push_back(text(value->Content));
    }
  }
  return true;
}

// One Extension: SEQUENCE { extnID, critical BOOLEAN DEFAULT FALSE, extnValue
// OCTET STRING }, whose value is one DER element with nothing after it.
std::optional<certificateFault> readExtension(derBytes& rest, certificateNames& names, bool& sawAltNames) {
  auto ext = take(rest, kSequence);
  if (!ext) return certificateFault::notDer;
  derBytes inner = ext->Content;
  auto id = take(inner, kOid);
  if (!id) return certificateFault::notDer;
  if (auto critical = take(inner, kBoolean)) {
    // DER writes a boolean as 00 or ff only; 01 is refused.
    if (critical->Content.size() != 1 || (critical->Content[0] != 0 && critical->Content[0] != 0xff))
      return certificateFault::notDer;
  }
  auto value = take(inner, kOctetString);
  if (!value || !inner.empty()) return certificateFault::notDer;
  const bool altNames = equals(id->Content, kSubjectAltName);
  const bool constraints = equals(id->Content, kNameConstraints);
  // Chosen once the identifier is known, so that a broken value is reported under the extension it
  // belongs to.
  const certificateFault notDer = altNames      ? certificateFault::altNamesNotDer
                                  : constraints ? certificateFault::constraintsNotDer
                                                : certificateFault::notDer;
  derBytes body = value->Content;
  // Runs for unknown extensions too. `body` is a copy that readDer moves on; value->Content stays
  // whole for the readers below.
  if (!readDer(body)) return notDer;
  if (!body.empty()) return certificateFault::extensionExtraBytes;
  if (altNames) {
    // Two of them would leave the choice of names to the reader.
    if (sawAltNames || !readAltNames(value->Content, names)) return certificateFault::altNamesNotDer;
    sawAltNames = true;
  } else if (constraints) {
    nameConstraints nc;
    // Constraints already present mean a second such extension, which is refused. Reading into a
    // local keeps half-read constraints out of `names`.
    if (names.Constraints || !readConstraints(value->Content, nc)) return certificateFault::constraintsNotDer;
    names.Constraints = std::move(nc);
  }
  return std::nullopt;
}

// TBSCertificate (RFC 5280, 4.1): version, serial, signature, issuer,
// validity, subject, key, the unique identifiers, and the extensions.
std::optional<certificateFault> readTbs(derBytes tbs, certificateNames& names) {
  (void)take(tbs, 0xa0);
  for (std::uint8_t tag : {kInteger, kSequence, kSequence, kSequence}) {
    if (!take(tbs, tag)) return certificateFault::notDer;
  }
  auto subject = take(tbs, kSequence);
  if (!subject || !readSubject(subject->Content, names) || !take(tbs, kSequence))
    return certificateFault::notDer;
  (void)take(tbs, 0x81);
  (void)take(tbs, 0x82);
  if (auto extensions = take(tbs, 0xa3)) {
    derBytes list = extensions->Content;
    auto seq = take(list, kSequence);
    if (!seq || !list.empty()) return certificateFault::notDer;
    derBytes rest = seq->Content;
    // A flag, because alternative names without a DNS name or address leave nothing in `names` to
    // show that they were seen.
    bool sawAltNames = false;
    while (!rest.empty()) {
      if (auto fault = readExtension(rest, names, sawAltNames)) return fault;
    }
  }
  // Catches whatever the optional takes above passed over: an unknown, misplaced or malformed
  // field.
  if (!tbs.empty()) return certificateFault::notDer;
  return std::nullopt;
}

}  // namespace

// Moves `rest` past the element only on success. For 30 82 01 0a, two length octets give 266 and
// the content starts at offset 4.
std::optional<derElement> readDer(derBytes& rest) {
  if (rest.size() < 2) return std::nullopt;
  const std::uint8_t tag = rest[0];
  // All five low bits set announce a tag number that continues in further bytes, which is not read
  // here.
  if ((tag & 0x1f) == 0x1f) return std::nullopt;
  std::size_t at = 2;
  std::size_t length = rest[1];
  if (length == 0x80) return std::nullopt;  // indefinite
  if (length > 0x80) {
    const std::size_t octets = length & 0x7f;
    // The size is tested before rest[2] is touched; a leading zero octet means the length was not
    // written in its shortest form.
    if (octets > 4 || rest.size() < 2 + octets || rest[2] == 0) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | rest[2 + i];
    // So 81 7f is refused, while 81 80 is the smallest length accepted in the long form.
    if (length < 0x80) return std::nullopt;  // the short form would do
    at += octets;
  }
  // `at` never exceeds the size here, so the subtraction cannot wrap, whereas at + length could
  // where size_t has 32 bits.
  if (rest.size() - at < length) return std::nullopt;
  derElement e{tag, rest.subspan(at, length)};
  rest = rest.subspan(at + length);
  return e;
}

// `depth` bounds the recursion on nested input. At 0 a flat run of primitive elements still
// passes, but a constructed one fails, even when empty. No bytes at all are well formed.
bool wellFormedDer(derBytes bytes, int depth) {
  if (depth < 0) return false;
  while (!bytes.empty()) {
    auto e = readDer(bytes);
    if (!e) return false;
    if ((e->Tag & kConstructed) != 0 && !wellFormedDer(e->Content, depth - 1)) return false;
  }
  return true;
}

std::expected<certificateNames, certificateFault> readCertificateNames(derBytes der) {
  auto certificate = take(der, kSequence);
  if (!certificate || !der.empty()) return std::unexpected(certificateFault::notDer);
  derBytes parts = certificate->Content;
  auto tbs = take(parts, kSequence);
  // The signed part, the signature algorithm and the signature, taken in that order by the
  // left-to-right evaluation; the last two are checked for their outer shape only.
  if (!tbs || !take(parts, kSequence) || !take(parts, kBitString) || !parts.empty())
    return std::unexpected(certificateFault::notDer);
  certificateNames names;
  // On a fault the names gathered so far are dropped with the local.
  if (auto fault = readTbs(tbs->Content, names)) return std::unexpected(*fault);
  return names;
}

}  // namespace wire
