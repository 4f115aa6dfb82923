#include <winsock2.h>

// After winsock2.h, which must come before windows.h.
#include <wininet.h>  // the SECURITY_FLAG_IGNORE_* checks of the SSL policy
#include <ws2tcpip.h>

#include <memory>
#include <vector>

#include "http/win_certificates.hpp"
#include "platform/platform.hpp"
#include "platform/wide_windows.hpp"

// Certificate checks for the Schannel transport. The chain engine builds and
// judges the chain; the extra trusted certificates go in as an additional
// store, and a chain that ends at one of them is accepted by our own check
// (an engine with an exclusive root store is refused under wine). Wine's
// Schannel validates nothing by itself and does not match IP addresses, so
// everything here is done explicitly.
namespace http::win {
namespace {

struct storeCloser {
  void operator()(void* s) const { CertCloseStore(static_cast<HCERTSTORE>(s), 0); }
};
using storePtr = std::unique_ptr<void, storeCloser>;

struct chainFreer {
  void operator()(const CERT_CHAIN_CONTEXT* c) const { CertFreeCertificateChain(c); }
};
using chainPtr = std::unique_ptr<const CERT_CHAIN_CONTEXT, chainFreer>;

failure certificateFailure(failureCause cause, std::string detail = "") {
  failure f;
  f.Cause = cause;
  f.Detail = std::move(detail);
  return f;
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
    CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_USE_EXISTING,
                                     nullptr);
  }
}

// The files (not directories) directly in `dir`; FindFirstFileW rather than
// std::filesystem, which would double the size of the program.
std::vector<std::string> filesIn(const std::string& dir) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(platform::wide::widen(dir + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::vector<std::string> files;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      files.push_back(dir + "\\" + platform::wide::narrow(found.cFileName));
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

// The chain for `leaf`, built with the server's own certificates and the
// extra trusted ones at hand.
chainPtr buildChain(PCCERT_CONTEXT leaf, HCERTSTORE extra) {
  storePtr both(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (!both) return nullptr;
  if (leaf->hCertStore != nullptr) CertAddStoreToCollection(both.get(), leaf->hCertStore, 0, 0);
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
  PCCERT_CONTEXT found =
      CertFindCertificateInStore(extra, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr);
  if (found == nullptr) return false;
  CertFreeCertificateContext(found);
  return true;
}

// Expired or not yet valid: the first certificate of the chain outside its period.
failure timeFailure(const CERT_CHAIN_CONTEXT& chain) {
  const CERT_SIMPLE_CHAIN& simple = *chain.rgpChain[0];
  for (DWORD i = 0; i < simple.cElement; ++i) {
    const LONG when = CertVerifyTimeValidity(nullptr, simple.rgpElement[i]->pCertContext->pCertInfo);
    if (when < 0) return certificateFailure(failureCause::certificateNotYetValid);
    if (when > 0) return certificateFailure(failureCause::certificateExpired);
  }
  return certificateFailure(failureCause::certificateExpired);
}

std::optional<failure> trustFailure(const CERT_CHAIN_CONTEXT& chain, HCERTSTORE extra) {
  // Validity periods that do not nest are no fault of the chain's; revocation
  // is not checked.
  DWORD errors = chain.TrustStatus.dwErrorStatus &
                 ~static_cast<DWORD>(CERT_TRUST_IS_NOT_TIME_NESTED | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                     CERT_TRUST_IS_OFFLINE_REVOCATION);
  if ((errors & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0 && endsAtExtraRoot(chain, extra)) {
    errors &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
  }
  if (errors == 0) return std::nullopt;
  if ((errors & CERT_TRUST_IS_REVOKED) != 0) return certificateFailure(failureCause::certificateRevoked);
  if ((errors & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) != 0) {
    return certificateFailure(failureCause::unknownAuthority);
  }
  if ((errors & CERT_TRUST_IS_NOT_TIME_VALID) != 0) return timeFailure(chain);
  return certificateFailure(failureCause::certificateRejected,
                            "certificate chain error " + std::to_string(errors));
}

// The IP address entries of the leaf's subject alternative names.
bool matchesAddress(PCCERT_CONTEXT leaf, const std::vector<BYTE>& address) {
  PCERT_EXTENSION ext =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, leaf->pCertInfo->cExtension, leaf->pCertInfo->rgExtension);
  if (ext == nullptr) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
    return false;
  }
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& e = names->rgAltEntry[i];
    found = e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && e.IPAddress.cbData == address.size() &&
            std::equal(address.begin(), address.end(), e.IPAddress.pbData);
  }
  LocalFree(names);
  return found;
}

// The bytes of `host` when it is an IP address (IPv6 in brackets), else none.
std::optional<std::vector<BYTE>> addressBytes(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    const auto* b = reinterpret_cast<const BYTE*>(&v4);
    return std::vector<BYTE>(b, b + sizeof v4);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    const auto* b = reinterpret_cast<const BYTE*>(&v6);
    return std::vector<BYTE>(b, b + sizeof v6);
  }
  return std::nullopt;
}

// The SSL policy's name check for a DNS name; its trust checks were ours.
bool matchesName(const CERT_CHAIN_CONTEXT& chain, const std::string& host) {
  std::wstring name(host.begin(), host.end());  // an ASCII form by now
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                  SECURITY_FLAG_IGNORE_REVOCATION | SECURITY_FLAG_IGNORE_WRONG_USAGE;
  ssl.pwszServerName = name.data();
  CERT_CHAIN_POLICY_PARA para{};
  para.cbSize = sizeof para;
  para.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, &chain, &para, &status)) return false;
  return status.dwError != static_cast<DWORD>(CERT_E_CN_NO_MATCH);
}

}  // namespace

std::optional<failure> checkServerCertificate(PCCERT_CONTEXT leaf, const std::string& host) {
  storePtr extra = extraTrustedCertificates();
  if (!extra) return certificateFailure(failureCause::trustStoreUnreadable);
  chainPtr chain = buildChain(leaf, static_cast<HCERTSTORE>(extra.get()));
  if (!chain) return certificateFailure(failureCause::unknownAuthority);
  if (auto f = trustFailure(*chain, static_cast<HCERTSTORE>(extra.get()))) return f;
  const auto address = addressBytes(host);
  const bool matches = address ? matchesAddress(leaf, *address) : matchesName(*chain, host);
  if (!matches) return certificateFailure(failureCause::certificateNameMismatch);
  return std::nullopt;
}

}  // namespace http::win
