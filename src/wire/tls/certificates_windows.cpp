#include <windows.h>

// After windows.h.
#include <wincrypt.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "platform/wide_windows.hpp"
#include "wire/tls/certificate_chain.hpp"
#include "wire/tls/certificates_windows.hpp"

// Certificate checks for the Schannel transport. The chain engine builds and
// judges the chain; the extra trusted certificates go in as an additional
// store, and a chain that ends at one of them (that very certificate, the
// same encoded bytes) is accepted by our own check (an engine with an
// exclusive root store is refused under wine); a certificate the server
// sends never stands in for a trusted one. On top of the
// engine, whose strictness differs between Windows versions and wine, the
// program keeps a minimum policy of its own: no MD5 or SHA-1 signature below
// the anchor, RSA keys of 2048 bits or more, EC keys on P-256 or larger,
// intermediates whose extended key usage allows server authentication, and
// the names judged by the rules every system shares (certificate_chain.hpp).
// Wine's Schannel validates nothing by itself, so everything
// here is done explicitly.
namespace wire {
namespace {

struct storeCloser {
  void operator()(void* s) const { CertCloseStore(static_cast<HCERTSTORE>(s), 0); }
};
using storePtr = std::unique_ptr<void, storeCloser>;

struct chainFreer {
  void operator()(const CERT_CHAIN_CONTEXT* c) const { CertFreeCertificateChain(c); }
};
using chainPtr = std::unique_ptr<const CERT_CHAIN_CONTEXT, chainFreer>;

// A refusal in the verifier's words (after "x509: ").
failure refused(std::string words) { return failureOf(failureCause::certificateRejected, std::move(words)); }

// A decoded structure that CryptDecodeObjectEx allocated.
template <typename T>
struct decoded {
  T* Value = nullptr;
  decoded() = default;
  decoded(const decoded&) = delete;
  decoded& operator=(const decoded&) = delete;
  ~decoded() {
    if (Value != nullptr) LocalFree(Value);
  }
};

// The extension `oid` of `cert` decoded as `type`; false when absent or not decodable.
template <typename T>
bool decodeExtension(PCCERT_CONTEXT cert, const char* oid, LPCSTR type, decoded<T>& out) {
  PCERT_EXTENSION ext = CertFindExtension(oid, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
  if (ext == nullptr) return false;
  DWORD size = 0;
  return CryptDecodeObjectEx(X509_ASN_ENCODING, type, ext->Value.pbData, ext->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &out.Value, &size) != 0;
}

// Adds every PEM certificate in `pem` to `store`.
void addPemCertificates(HCERTSTORE store, const std::string& pem) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  for (std::size_t at = pem.find(kBegin); at != std::string::npos; at = pem.find(kBegin, at)) {
    const std::size_t end = pem.find(kEnd, at);
    if (end == std::string::npos) return;
    const std::string block = pem.substr(at, end + kEnd.size() - at);
    at = end + kEnd.size();
    DWORD size = 0;
    const auto length = static_cast<DWORD>(block.size());
    if (!CryptStringToBinaryA(block.c_str(), length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                              nullptr)) {
      continue;
    }
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(block.c_str(), length, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                              nullptr)) {
      continue;
    }
    // Every certificate is kept, even one with the issuer and serial
    // number of another.
    CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_ALWAYS,
                                     nullptr);
  }
}

// The files (not directories) directly in `dir`; FindFirstFileW rather than
// std::filesystem, which would double the size of the program.
std::vector<std::string> filesIn(const std::string& dir) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(platform::widen(dir + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::vector<std::string> files;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      files.push_back(dir + "\\" + platform::narrow(found.cFileName));
    }
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return files;
}

// The certificates SSL_CERT_FILE and SSL_CERT_DIR name, in a memory store.
storePtr extraTrustedCertificates() {
  storePtr store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!store) return store;
  const std::string file = platform::getEnv("SSL_CERT_FILE");
  if (!file.empty()) {
    if (auto pem = platform::readFile(file)) addPemCertificates(store.get(), *pem);
  }
  const std::string dir = platform::getEnv("SSL_CERT_DIR");
  if (!dir.empty()) {
    for (const auto& path : filesIn(dir)) {
      if (auto pem = platform::readFile(path)) addPemCertificates(store.get(), *pem);
    }
  }
  return store;
}

// True when `a` and `b` are the same certificate: the same encoded bytes.
// The issuer and serial number, or the subject and key, prove nothing more:
// the holder of a trusted key can make any number of certificates with
// them, each with extensions and dates of its own.
bool sameCertificate(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
  return a->cbCertEncoded == b->cbCertEncoded &&
         std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

// True when `cert` has the subject and key of a trusted certificate of
// `extra` without being that certificate: a copy that could take its place.
bool standsInForTrusted(PCCERT_CONTEXT cert, HCERTSTORE extra) {
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(extra, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(extra, c)) {
    if (!sameCertificate(cert, c) &&
        CertCompareCertificateName(X509_ASN_ENCODING, &cert->pCertInfo->Subject, &c->pCertInfo->Subject) &&
        CertComparePublicKeyInfo(X509_ASN_ENCODING, &cert->pCertInfo->SubjectPublicKeyInfo,
                                 &c->pCertInfo->SubjectPublicKeyInfo)) {
      CertFreeCertificateContext(c);
      return true;
    }
  }
  return false;
}

// The certificates the server sent, but none that would stand in for a
// trusted one: as OpenSSL does by looking in the trust store first, the
// chain is built with the trusted copy itself, its own extensions and dates.
storePtr serverCertificates(PCCERT_CONTEXT leaf, HCERTSTORE extra) {
  storePtr sent(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!sent || leaf->hCertStore == nullptr) return sent;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(leaf->hCertStore, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(leaf->hCertStore, c)) {
    if (!standsInForTrusted(c, extra)) {
      CertAddEncodedCertificateToStore(sent.get(), X509_ASN_ENCODING, c->pbCertEncoded, c->cbCertEncoded,
                                       CERT_STORE_ADD_ALWAYS, nullptr);
    }
  }
  return sent;
}

// The chain for `leaf`, built with the server's own certificates and the
// extra trusted ones at hand.
chainPtr buildChain(PCCERT_CONTEXT leaf, HCERTSTORE extra) {
  storePtr both(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  storePtr sent = serverCertificates(leaf, extra);
  if (!both || !sent) return nullptr;
  CertAddStoreToCollection(both.get(), sent.get(), 0, 0);
  CertAddStoreToCollection(both.get(), extra, 0, 0);
  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {serverAuth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, leaf, nullptr, both.get(), &para, 0, nullptr, &chain)) return nullptr;
  return chainPtr(chain);
}

// True when the chain's last certificate is one of the extra trusted ones.
bool endsAtExtraRoot(const CERT_CHAIN_CONTEXT& chain, HCERTSTORE extra) {
  if (chain.cChain == 0 || chain.rgpChain[0]->cElement == 0) return false;
  const CERT_SIMPLE_CHAIN& simple = *chain.rgpChain[0];
  PCCERT_CONTEXT root = simple.rgpElement[simple.cElement - 1]->pCertContext;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(extra, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(extra, c)) {
    if (sameCertificate(root, c)) {
      CertFreeCertificateContext(c);
      return true;
    }
  }
  return false;
}

// Expired or not yet valid: the first certificate of the chain outside its period.
failure timeFailure(const CERT_CHAIN_CONTEXT& chain) {
  const CERT_SIMPLE_CHAIN& simple = *chain.rgpChain[0];
  for (DWORD i = 0; i < simple.cElement; ++i) {
    const LONG when = CertVerifyTimeValidity(nullptr, simple.rgpElement[i]->pCertContext->pCertInfo);
    if (when < 0) return failureOf(failureCause::certificateNotYetValid);
    if (when > 0) return failureOf(failureCause::certificateExpired);
  }
  return failureOf(failureCause::certificateExpired);
}

// The engine's other findings in the verifier's words; a finding without
// words of its own is named by its bits in hexadecimal.
failure engineRefusal(DWORD errors) {
  struct finding {
    DWORD Bits;
    std::string_view Words;
  };
  constexpr std::array kFindings{
      finding{CERT_TRUST_IS_NOT_SIGNATURE_VALID, "certificate signature failure"},
      finding{CERT_TRUST_INVALID_BASIC_CONSTRAINTS, "invalid CA certificate"},
      finding{CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "unsuitable certificate purpose"},
      finding{CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT, "excluded subtree violation"},
      finding{CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT, "permitted subtree violation"},
      finding{CERT_TRUST_INVALID_NAME_CONSTRAINTS, "name constraints minimum and maximum not supported"},
      finding{CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT | CERT_TRUST_INVALID_EXTENSION,
              "unhandled critical extension"},
      finding{0x00100000 /* CERT_TRUST_HAS_WEAK_SIGNATURE */, "CA signature digest algorithm too weak"},
  };
  for (const auto& f : kFindings) {
    if ((errors & f.Bits) != 0) return refused(std::string(f.Words));
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lx", static_cast<unsigned long>(errors));
  return refused(std::string("certificate chain error ") + hex);
}

// The findings of the chain engine that are kept, the trust anchor judged
// by our own check.
DWORD engineErrors(const CERT_CHAIN_CONTEXT& chain, HCERTSTORE extra) {
  // Validity periods that do not nest are no fault of the chain's; revocation
  // is not checked. Name constraints of a kind the engine does not know, or
  // that say nothing of one of the leaf's names, are judged by our own check.
  DWORD errors =
      chain.TrustStatus.dwErrorStatus &
      ~static_cast<DWORD>(CERT_TRUST_IS_NOT_TIME_NESTED | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                          CERT_TRUST_IS_OFFLINE_REVOCATION | CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT |
                          CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT);
  if ((errors & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0 && endsAtExtraRoot(chain, extra)) {
    errors &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
  }
  return errors;
}

// A chain that ends at no trusted certificate, or holds a revoked one.
result<void> checkAuthority(DWORD errors) {
  if ((errors & CERT_TRUST_IS_REVOKED) != 0)
    return std::unexpected(failureOf(failureCause::certificateRevoked));
  if ((errors & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) != 0) {
    return std::unexpected(failureOf(failureCause::unknownAuthority));
  }
  return {};
}

// The engine's other findings: validity periods, then the rest.
result<void> checkEngineFindings(const CERT_CHAIN_CONTEXT& chain, DWORD errors) {
  if (errors == 0) return {};
  if ((errors & CERT_TRUST_IS_NOT_TIME_VALID) != 0) return std::unexpected(timeFailure(chain));
  return std::unexpected(engineRefusal(errors));
}

// True for the signature algorithms this program no longer trusts: MD2,
// MD4, MD5 and SHA-1, with RSA, DSA or ECDSA.
bool weakSignature(const char* oid) {
  constexpr std::array<std::string_view, 9> kWeak{
      "1.2.840.113549.1.1.2", "1.2.840.113549.1.1.3", "1.2.840.113549.1.1.4",  // MD2, MD4, MD5 with RSA
      "1.2.840.113549.1.1.5", "1.3.14.3.2.29",                                 // SHA-1 with RSA
      "1.3.14.3.2.3",                                                          // MD5 with RSA (OIW)
      "1.2.840.10040.4.3",    "1.3.14.3.2.27",                                 // DSA with SHA-1
      "1.2.840.10045.4.1",                                                     // ECDSA with SHA-1
  };
  return oid != nullptr && std::ranges::find(kWeak, std::string_view(oid)) != kWeak.end();
}

// The DER encodings of the EC curves accepted: P-256, P-384 and P-521.
bool strongCurve(const CRYPT_OBJID_BLOB& parameters) {
  static constexpr std::array<std::array<BYTE, 10>, 3> kCurves{{
      {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07},
      {0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x22},
      {0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x23},
  }};
  constexpr std::array<DWORD, 3> kSizes{10, 7, 7};
  for (std::size_t i = 0; i < kCurves.size(); ++i) {
    if (parameters.cbData == kSizes[i] && std::memcmp(parameters.pbData, kCurves[i].data(), kSizes[i]) == 0) {
      return true;
    }
  }
  return false;
}

// True when the certificate's key is too weak: RSA or DSA under 2048 bits,
// EC on a curve smaller than P-256.
bool weakKey(PCCERT_CONTEXT cert) {
  CERT_PUBLIC_KEY_INFO& key = cert->pCertInfo->SubjectPublicKeyInfo;
  const std::string_view oid = key.Algorithm.pszObjId != nullptr ? key.Algorithm.pszObjId : "";
  if (oid == szOID_ECC_PUBLIC_KEY) return !strongCurve(key.Algorithm.Parameters);
  if (oid == szOID_RSA_RSA || oid == szOID_X957_DSA) {
    return CertGetPublicKeyLength(X509_ASN_ENCODING, &key) < 2048;
  }
  return false;
}

// True when the certificate's extended key usage, if it has one, allows
// server authentication.
bool allowsServerAuth(PCCERT_CONTEXT cert) {
  decoded<CERT_ENHKEY_USAGE> usage;
  if (!decodeExtension(cert, szOID_ENHANCED_KEY_USAGE, X509_ENHANCED_KEY_USAGE, usage)) {
    return CertFindExtension(szOID_ENHANCED_KEY_USAGE, cert->pCertInfo->cExtension,
                             cert->pCertInfo->rgExtension) == nullptr;
  }
  for (DWORD i = 0; i < usage.Value->cUsageIdentifier; ++i) {
    const std::string_view id = usage.Value->rgpszUsageIdentifier[i];
    if (id == szOID_PKIX_KP_SERVER_AUTH || id == "2.5.29.37.0") return true;  // or any purpose
  }
  return false;
}

// The program's own minimum strength of signatures and keys, judged before
// the engine's findings: an engine may call a signature it will not check
// merely invalid.
result<void> checkStrength(const CERT_SIMPLE_CHAIN& chain) {
  const DWORD n = chain.cElement;
  for (DWORD i = 0; i + 1 < n; ++i) {  // the anchor's own signature proves nothing
    if (weakSignature(chain.rgpElement[i]->pCertContext->pCertInfo->SignatureAlgorithm.pszObjId)) {
      return std::unexpected(refused("CA signature digest algorithm too weak"));
    }
  }
  for (DWORD i = 0; i < n; ++i) {
    if (weakKey(chain.rgpElement[i]->pCertContext)) {
      return std::unexpected(refused(i == 0 ? "EE certificate key too weak" : "CA certificate key too weak"));
    }
  }
  return {};
}

// The program's own reading of the extended key usage of the CAs.
result<void> checkRestrictions(const CERT_SIMPLE_CHAIN& chain) {
  for (DWORD i = 0; i + 1 < chain.cElement; ++i) {
    if (!allowsServerAuth(chain.rgpElement[i]->pCertContext))
      return std::unexpected(refused("unsuitable certificate purpose"));
  }
  return {};
}

// The encoded certificates the engine chose, from the leaf to the anchor.
std::vector<derBytes> encodedChain(const CERT_SIMPLE_CHAIN& chain) {
  std::vector<derBytes> certs;
  certs.reserve(chain.cElement);
  for (DWORD i = 0; i < chain.cElement; ++i) {
    PCCERT_CONTEXT c = chain.rgpElement[i]->pCertContext;
    certs.emplace_back(c->pbCertEncoded, c->cbCertEncoded);
  }
  return certs;
}

// The chain's names judged by the program's own rules.
result<void> checkNames(const CERT_SIMPLE_CHAIN& chain, const certificateHost& host) {
  return checkChainNames(encodedChain(chain), host);
}

}  // namespace

result<void> checkServerCertificate(PCCERT_CONTEXT leaf, const certificateHost& host) {
  storePtr extra = extraTrustedCertificates();
  if (!extra) return std::unexpected(failureOf(failureCause::trustStoreUnreadable));
  chainPtr chain = buildChain(leaf, static_cast<HCERTSTORE>(extra.get()));
  if (!chain || chain->cChain == 0) return std::unexpected(failureOf(failureCause::unknownAuthority));
  const DWORD errors = engineErrors(*chain, static_cast<HCERTSTORE>(extra.get()));
  const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
  if (simple.cElement == 0) return std::unexpected(failureOf(failureCause::unknownAuthority));
  if (auto ok = checkAuthority(errors); !ok) return ok;
  // A certificate the program's reader refuses is refused in its words,
  // whatever the engine made of it.
  if (auto ok = checkChainEncoding(encodedChain(simple)); !ok) return ok;
  if (auto ok = checkStrength(simple); !ok) return ok;
  if (auto ok = checkEngineFindings(*chain, errors); !ok) return ok;
  if (auto ok = checkRestrictions(simple); !ok) return ok;
  return checkNames(simple, host);
}

}  // namespace wire
