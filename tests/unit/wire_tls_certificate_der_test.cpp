/*
 * Assembles certificates from raw DER elements and checks what readDer, readCertificateNames and
 * checkChainNames make of them. The helpers build on one another: tlv writes a single element, cat
 * and seq join several, and the helpers for names, extensions and whole certificates are made from
 * these. Chains are given leaf first and anchor last, and chainVerdict turns the judgement into
 * one text, "ok" or the failure. The readers work on views that borrow a vector's bytes, so the
 * encoded bytes must stay alive while they are read.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/url_host.hpp"
#include "wire/tls/certificate_chain.hpp"
#include "wire/tls/certificate_der.hpp"

// The strict DER reader, the names it finds in a certificate, and the
// judgement of a chain's names that both programs share. The certificates
// are built here element by element: only their structure is read, never
// their signatures.
namespace {

using bytes = std::vector<std::uint8_t>;

// Writes the length in its shortest form, as DER demands: 127 bytes give 7f, 200 give 81 c8 and
// 300 give 82 01 2c. Two length octets are the most it writes, so the content must stay below
// 65536 bytes.
bytes tlv(std::uint8_t tag, const bytes& content) {
  bytes out{tag};
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Adds no header of its own, and an empty part leaves no trace; constraintsOf relies on that to
// leave out a list.
bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

bytes text(std::string_view s) { return {s.begin(), s.end()}; }
bytes seq(std::initializer_list<bytes> parts) { return tlv(0x30, cat(parts)); }

// Kept as a complete element, with tag and length in front, so it can go into a sequence as it
// stands.
const bytes kSanOid{0x06, 0x03, 0x55, 0x1d, 0x11};
const bytes kNcOid{0x06, 0x03, 0x55, 0x1d, 0x1e};

// The value is wrapped in an octet string (0x04). The optional critical flag is left out; the test
// of faults writes one by hand.
bytes extension(const bytes& oid, const bytes& value) { return seq({oid, tlv(0x04, value)}); }

bytes subjectCn(std::string_view cn) {
  // X.509 nests a name three deep: a sequence of sets, each holding sequences of an identifier and
  // a value, here a UTF8String (0x0c).
  return seq({tlv(0x31, seq({bytes{0x06, 0x03, 0x55, 0x04, 0x03}, tlv(0x0c, text(cn))}))});
}

// A certificate with the subject CN `cn` and the extensions `extensions`
// (none when empty).
bytes certificate(std::string_view cn, const std::vector<bytes>& extensions) {
  bytes exts;
  for (const auto& e : extensions) exts = cat({exts, e});
  // Used three times below: inside the signed part, with the public key, and beside the signature.
  const bytes algorithm = seq({bytes{0x06, 0x03, 0x2b, 0x65, 0x70}});
  // The order is fixed by X.509: version, serial number, algorithm, issuer, validity, subject,
  // public key. The reader finds the subject by its place, so an element moved or dropped here
  // makes another certificate.
  bytes tbs = cat({tlv(0xa0, bytes{0x02, 0x01, 0x02}), bytes{0x02, 0x01, 0x01}, algorithm, subjectCn("CA"),
                   seq({tlv(0x17, text("250101000000Z")), tlv(0x17, text("350101000000Z"))}), subjectCn(cn),
                   seq({algorithm, tlv(0x03, bytes{0x00, 0x01})})});
  // Without extensions the whole field is left out, because X.509 does not allow an empty list
  // there.
  if (!extensions.empty()) tbs = cat({tbs, tlv(0xa3, tlv(0x30, exts))});
  return seq({tlv(0x30, tbs), algorithm, tlv(0x03, bytes{0x00, 0x02})});
}

// The tags are context-specific, 2 for a DNS name and 7 for an address. An address is raw bytes: 4
// or 16 in a certificate's names, and twice as many in a constraint, where a mask follows.
bytes dns(std::string_view name) { return tlv(0x82, text(name)); }
bytes ip(const bytes& address) { return tlv(0x87, address); }
bytes sanOf(std::initializer_list<bytes> names) { return extension(kSanOid, seq(names)); }

// NameConstraints with the permitted and excluded bases given (empty: none).
bytes constraintsOf(const std::vector<bytes>& permitted, const std::vector<bytes>& excluded) {
  // Each base gets a sequence of its own, as a subtree may also carry a minimum and a maximum. An
  // empty list yields no bytes at all, since an empty subtrees element is itself a fault.
  auto subtrees = [](std::uint8_t tag, const std::vector<bytes>& bases) {
    bytes all;
    for (const auto& b : bases) all = cat({all, seq({b})});
    return bases.empty() ? bytes{} : tlv(tag, all);
  };
  return extension(kNcOid, seq({subtrees(0xa0, permitted), subtrees(0xa1, excluded)}));
}

wire::derBytes view(const bytes& b) { return {b.data(), b.size()}; }

TEST(CertificateDer, Elements) {
  struct row {
    bytes Input;
    bool Whole;
    std::size_t ContentSize;
  };
  // Three header bytes and 200 of content. 200 is above 127, so here the long form with 0x81 is
  // the right one, unlike in the row that uses it for a length of 5.
  bytes long200(203, 0x00);
  long200[0] = 0x04;
  long200[1] = 0x81;
  long200[2] = 200;
  const row rows[] = {
      {{0x05, 0x00}, true, 0},
      {{0x04, 0x02, 0xaa, 0xbb}, true, 2},
      {long200, true, 200},
      {{0x04, 0x81, 0x05, 1, 2, 3, 4, 5}, false, 0},     // long form for a short length
      {{0x04, 0x82, 0x00, 0x90}, false, 0},              // a leading zero length octet
      {{0x30, 0x80, 0x05, 0x00, 0x00, 0x00}, false, 0},  // indefinite
      {{0x1f, 0x21, 0x00}, false, 0},                    // a tag number above 30
      {{0x04, 0x03, 0xaa}, false, 0},                    // contents past the end
      {{0x04, 0x85, 0, 0, 0, 0, 1, 0}, false, 0},        // five length octets
      {{0x04}, false, 0},
      {{}, false, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.Input));
    // readDer moves this view past the element it has read, which is why the checks below look at
    // what is left of it.
    wire::derBytes rest = view(r.Input);
    auto e = wire::readDer(rest);
    ASSERT_EQ(e.has_value(), r.Whole);
    if (!r.Whole) {
      EXPECT_EQ(rest.size(), r.Input.size());  // nothing taken
      continue;
    }
    EXPECT_EQ(e->Tag, r.Input[0]);
    EXPECT_EQ(e->Content.size(), r.ContentSize);
    EXPECT_TRUE(rest.empty());
  }
}

TEST(CertificateDer, NamesOfACertificate) {
  const bytes cert = certificate(
      "leaf.test", {sanOf({dns("API.Localhost."), ip({127, 0, 0, 1}), dns("b.test")}),
                    constraintsOf({dns("localhost"), ip({10, 0, 0, 0, 255, 0, 0, 0})}, {dns(".bad.test")})});
  auto names = wire::readCertificateNames(view(cert));
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->CommonNames, (std::vector<std::string>{"leaf.test"}));
  // The names come back as written, with their capitals and the trailing dot; it is the judgement
  // of the chain that evens them out.
  EXPECT_EQ(names->DnsNames, (std::vector<std::string>{"API.Localhost.", "b.test"}));
  // The explicit length of 4 keeps the two zero bytes, at which a plain C string would end.
  EXPECT_EQ(names->Addresses, (std::vector<std::string>{std::string("\x7f\0\0\x01", 4)}));
  ASSERT_TRUE(names->Constraints.has_value());
  ASSERT_EQ(names->Constraints->Permitted.size(), 2U);
  EXPECT_EQ(names->Constraints->Permitted[0].Base, "localhost");
  EXPECT_TRUE(names->Constraints->Permitted[1].Address);
  ASSERT_EQ(names->Constraints->Excluded.size(), 1U);
  EXPECT_EQ(names->Constraints->Excluded[0].Base, ".bad.test");
  EXPECT_FALSE(names->Constraints->Limits);
}

TEST(CertificateDer, EveryShorterOrLongerCertificateIsRefused) {
  const bytes cert = certificate("x", {sanOf({dns("localhost")}), constraintsOf({dns("localhost")}, {})});
  ASSERT_TRUE(wire::readCertificateNames(view(cert)).has_value());
  // The outer length promises the full size, so a certificate cut at any point has contents past
  // its end.
  for (std::size_t n = 0; n < cert.size(); ++n) {
    SCOPED_TRACE(n);
    const bytes prefix(cert.begin(), cert.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(wire::readCertificateNames(view(prefix)).has_value());
  }
  bytes longer = cert;
  longer.push_back(0x00);
  EXPECT_EQ(wire::readCertificateNames(view(longer)).error(), wire::certificateFault::notDer);
  // Every byte changed in turn: a reading or a fault, never more.
  for (std::size_t i = 0; i < cert.size(); ++i) {
    bytes changed = cert;
    // Flipping all eight bits makes sure the byte differs: 0x30 becomes 0xcf. The result is
    // dropped because either outcome is allowed; the loop only asks that every call returns.
    changed[i] ^= 0xff;
    (void)wire::readCertificateNames(view(changed));
  }
}

TEST(CertificateDer, Faults) {
  using fault = wire::certificateFault;
  const bytes san = seq({dns("localhost")});
  struct row {
    std::string Case;
    bytes Extension;
    fault Fault;
  };
  // The fault tells where the damage lies. A broken extension element is notDer, a broken value
  // inside it has the fault of its own kind, and a sound value with bytes after it is
  // extensionExtraBytes, even in an extension that holds no names. The row with the names twice
  // joins two extensions into one entry, which certificate() writes out as two.
  const row rows[] = {
      {"alternative names with bytes after them", extension(kSanOid, cat({san, {0x05, 0x00}})),
       fault::extensionExtraBytes},
      {"another extension with bytes after its value",
       extension(bytes{0x06, 0x03, 0x55, 0x1d, 0x13}, cat({seq({}), {0x00}})), fault::extensionExtraBytes},
      {"extension with an element after its value", cat({seq({kSanOid, tlv(0x04, san), bytes{0x05, 0x00}})}),
       fault::notDer},
      {"alternative names not in a sequence", extension(kSanOid, tlv(0x31, dns("localhost"))),
       fault::altNamesNotDer},
      {"alternative name of an unknown kind", extension(kSanOid, seq({tlv(0x89, text("x"))})),
       fault::altNamesNotDer},
      {"DNS name written as constructed", extension(kSanOid, seq({tlv(0xa2, dns("x"))})),
       fault::altNamesNotDer},
      {"alternative names of indefinite length",
       extension(kSanOid, cat({{0x30, 0x80}, dns("localhost"), {0x00, 0x00}})), fault::altNamesNotDer},
      {"alternative names twice", cat({sanOf({dns("a.test")}), sanOf({dns("b.test")})}),
       fault::altNamesNotDer},
      {"directory name that is not DER", extension(kSanOid, seq({tlv(0xa4, bytes{0x30, 0x05})})),
       fault::altNamesNotDer},
      {"empty permitted subtrees", extension(kNcOid, seq({tlv(0xa0, {})})), fault::constraintsNotDer},
      {"constraints with an element after them",
       extension(kNcOid, seq({tlv(0xa1, seq({dns("a")})), dns("b")})), fault::constraintsNotDer},
      {"critical flag of two bytes", seq({kSanOid, tlv(0x01, {0xff, 0xff}), tlv(0x04, san)}), fault::notDer},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Case);
    // The certificate is a temporary that lives to the end of this statement, so the view may be
    // used only within it.
    auto names = wire::readCertificateNames(view(certificate("x", {r.Extension})));
    ASSERT_FALSE(names.has_value());
    EXPECT_EQ(names.error(), r.Fault);
  }
}

TEST(CertificateDer, SubtreeLimits) {
  // In a subtree, tag 0x80 is the minimum and 0x81 the maximum. A minimum of 0 is the default and
  // limits nothing, so writing it out must not set the flag.
  const bytes minimum = extension(kNcOid, seq({tlv(0xa0, seq({dns("a.test"), tlv(0x80, {0x01})}))}));
  const bytes maximum = extension(kNcOid, seq({tlv(0xa0, seq({dns("a.test"), tlv(0x81, {0x02})}))}));
  const bytes zero = extension(kNcOid, seq({tlv(0xa0, seq({dns("a.test"), tlv(0x80, {0x00})}))}));
  EXPECT_TRUE(wire::readCertificateNames(view(certificate("x", {minimum})))->Constraints->Limits);
  EXPECT_TRUE(wire::readCertificateNames(view(certificate("x", {maximum})))->Constraints->Limits);
  EXPECT_FALSE(wire::readCertificateNames(view(certificate("x", {zero})))->Constraints->Limits);
}

std::string chainVerdict(const std::vector<bytes>& chain, const wire::certificateHost& host) {
  std::vector<wire::derBytes> views;
  // The views borrow from the caller's vectors, which outlive this call.
  for (const auto& c : chain) views.push_back(view(c));
  auto judged = wire::checkChainNames(views, host);
  return judged ? "ok" : wire::describeFailure(judged.error());
}

TEST(CertificateChain, ConstraintsApplyToTheNamesTheHostMatchUses) {
  const std::string excluded = "tls: failed to verify certificate: x509: excluded subtree violation";
  const std::string notPermitted = "tls: failed to verify certificate: x509: permitted subtree violation";
  const std::string mismatch =
      "tls: failed to verify certificate: x509: certificate is not valid for this host name";
  struct row {
    std::string Case;
    bytes Leaf;
    bytes Constraints;
    std::string Host;
    std::string Verdict;
  };
  const bytes v4{127, 0, 0, 1};
  const row rows[] = {
      {"excluded name, leaf with a trailing dot", certificate("x", {sanOf({dns("localhost.")})}),
       constraintsOf({}, {dns("localhost")}), "localhost", excluded},
      {"excluded name, leaf in capitals with a dot", certificate("x", {sanOf({dns("API.LOCALHOST.")})}),
       constraintsOf({}, {dns("api.localhost")}), "api.localhost", excluded},
      {"excluded subdomains, leaf with a dot", certificate("x", {sanOf({dns("api.localhost.")})}),
       constraintsOf({}, {dns(".localhost")}), "api.localhost", excluded},
      {"excluded name with a dot, leaf without", certificate("x", {sanOf({dns("localhost")})}),
       constraintsOf({}, {dns("localhost.")}), "localhost", excluded},
      {"excluded name, another name of the leaf", certificate("x", {sanOf({dns("a.test"), dns("b.test")})}),
       constraintsOf({}, {dns("b.test")}), "a.test", excluded},
      {"excluded range", certificate("x", {sanOf({ip(v4)})}),
       constraintsOf({}, {ip({127, 0, 0, 0, 255, 0, 0, 0})}), "", excluded},
      {"permitted elsewhere", certificate("x", {sanOf({dns("localhost")})}),
       constraintsOf({dns("example.test")}, {}), "localhost", notPermitted},
      {"permitted, in another form", certificate("x", {sanOf({dns("API.localhost.")})}),
       constraintsOf({dns("localhost")}, {}), "api.localhost", "ok"},
      {"permitted names only: an address is not held to them", certificate("x", {sanOf({ip(v4)})}),
       constraintsOf({dns("example.test")}, {}), "", "ok"},
      {"common name held to the constraints without DNS names",
       certificate("api.localhost", {sanOf({ip(v4)})}), constraintsOf({}, {dns("localhost")}), "", excluded},
      {"common name not held when a DNS name is there",
       certificate("api.localhost", {sanOf({dns("a.test")})}), constraintsOf({}, {dns("localhost")}),
       "a.test", "ok"},
      {"no name for the host", certificate("x", {sanOf({dns("a.test")})}), constraintsOf({}, {}), "b.test",
       mismatch},
      {"subject name never matches the host", certificate("a.test", {}), constraintsOf({}, {}), "a.test",
       mismatch},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Case);
    const bytes ca = certificate("CA", {r.Constraints});
    wire::certificateHost host{r.Host, std::nullopt};
    // An empty Host marks a row about an address: the host is then the same four raw bytes that
    // the leaf carries.
    if (r.Host.empty()) host = {"", std::string(v4.begin(), v4.end())};
    // The constraints count alike in an intermediate and in the anchor.
    EXPECT_EQ(chainVerdict({r.Leaf, ca}, host), r.Verdict);
    EXPECT_EQ(chainVerdict({r.Leaf, ca, certificate("Root", {})}, host), r.Verdict);
  }
}

// The host as the client reads it from the URL, matched as both systems
// match it (certificateHostOf, then checkChainNames): a name without its
// trailing dot, an address by its bytes, a zone left out.
TEST(CertificateChain, TheHostAsTheURLGivesIt) {
  const std::string mismatch =
      "tls: failed to verify certificate: x509: certificate is not valid for this host name";
  const bytes leaf = certificate("x", {sanOf({dns("api.example"), ip({127, 0, 0, 1}),
                                              ip({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
                                              ip({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
                                              ip({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1})})});
  struct row {
    std::string Written;
    std::string Verdict;
  };
  // %25 is the percent sign as a URL writes it. The zone eth0 is dropped before matching, so
  // fe80::1 fits the leaf while fe80::2 still does not.
  const row rows[] = {
      {"api.example", "ok"},
      {"API.example.", "ok"},
      {"127.0.0.1", "ok"},
      {"[::1]", "ok"},
      {"[fe80::1%25eth0]", "ok"},
      {"[::ffff:10.0.0.1]", "ok"},
      {"10.0.0.1", mismatch},            // the leaf names it only as an IPv4-mapped IPv6 address
      {"[::ffff:127.0.0.1]", mismatch},  // the leaf names it only as IPv4
      {"[fe80::2%25eth0]", mismatch},
      {"other.example", mismatch},
  };
  const bytes ca = certificate("CA", {});
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Written);
    EXPECT_EQ(chainVerdict({leaf, ca}, wire::certificateHostOf(support::urlHost(r.Written))), r.Verdict);
  }
}

TEST(CertificateChain, EncodingFaultsBelowTheAnchor) {
  const bytes good = certificate("x", {sanOf({dns("a.test")})});
  // The names themselves are sound and include the host; only the two zero bytes after them can
  // make the judgement differ from that of the good certificate.
  const bytes extra = certificate("x", {extension(kSanOid, cat({seq({dns("a.test")}), {0x00, 0x00}}))});
  const wire::certificateHost host{"a.test", std::nullopt};
  const std::string words =
      "tls: failed to verify certificate: x509: certificate extension has bytes after its value";
  // A leaf that stands alone is also the last of its chain, and it is still read strictly.
  EXPECT_EQ(chainVerdict({extra}, host), words);
  EXPECT_EQ(chainVerdict({good, extra, good}, host), words);
  // The anchor is the trust store's, taken as the system's verifier took it.
  EXPECT_EQ(chainVerdict({good, extra}, host), "ok");
  // An empty sequence is no certificate at all, yet it passes as an anchor. An anchor that can be
  // read does have its constraints applied, as the test of constraints shows.
  EXPECT_EQ(chainVerdict({good, bytes{0x30, 0x00}}, host), "ok");
  // An empty chain has neither leaf nor anchor and must end in a failure, not in "ok" for want of
  // anything to object to.
  EXPECT_EQ(chainVerdict({}, host),
            "tls: failed to verify certificate: x509: certificate signed by unknown authority");
}

}  // namespace
