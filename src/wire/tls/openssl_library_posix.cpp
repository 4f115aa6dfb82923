#include "wire/tls/openssl_library_posix.hpp"

#include "platform/library.hpp"

#ifdef ORVANTA_STATIC
#include <openssl/crypto.h>
#include <unistd.h>

#include <array>

#include "platform/platform.hpp"
#endif

// Each function as its field and the library's name for it: found by name
// in the libraries loaded at run time, or taken directly where OpenSSL is
// linked in (the static program).
#define ORVANTA_LIBSSL_FUNCTIONS(X)                     \
  X(ClientMethod, TLS_client_method)                    \
  X(CtxNew, SSL_CTX_new)                                \
  X(CtxFree, SSL_CTX_free)                              \
  X(CtxCtrl, SSL_CTX_ctrl)                              \
  X(CtxSetOptions, SSL_CTX_set_options)                 \
  X(CtxSetVerify, SSL_CTX_set_verify)                   \
  X(LoadVerifyLocations, SSL_CTX_load_verify_locations) \
  X(CtxSetAlpnProtos, SSL_CTX_set_alpn_protos)          \
  X(New, SSL_new)                                       \
  X(Free, SSL_free)                                     \
  X(SetBio, SSL_set_bio)                                \
  X(Ctrl, SSL_ctrl)                                     \
  X(PeerCertificate, SSL_get1_peer_certificate)         \
  X(SetConnectState, SSL_set_connect_state)             \
  X(Handshake, SSL_do_handshake)                        \
  X(GetError, SSL_get_error)                            \
  X(VerifyResult, SSL_get_verify_result)                \
  X(AlpnSelected, SSL_get0_alpn_selected)               \
  X(VerifiedChain, SSL_get0_verified_chain)             \
  X(Read, SSL_read)                                     \
  X(Write, SSL_write)

#define ORVANTA_LIBCRYPTO_FUNCTIONS(X)               \
  X(BioNewPair, BIO_new_bio_pair)                    \
  X(BioFree, BIO_free)                               \
  X(BioRead, BIO_read)                               \
  X(BioWrite, BIO_write)                             \
  X(BioCtrl, BIO_ctrl)                               \
  X(BioPending, BIO_ctrl_pending)                    \
  X(BioWriteGuarantee, BIO_ctrl_get_write_guarantee) \
  X(DefaultCertDir, X509_get_default_cert_dir)       \
  X(VerifyErrorText, X509_verify_cert_error_string)  \
  X(X509Free, X509_free)                             \
  X(EncodeX509, i2d_X509)                            \
  X(ExtensionOf, X509_get_ext_d2i)                   \
  X(GeneralNamesFree, GENERAL_NAMES_free)            \
  X(StackSize, OPENSSL_sk_num)                       \
  X(StackValue, OPENSSL_sk_value)                    \
  X(StringData, ASN1_STRING_get0_data)               \
  X(StringLength, ASN1_STRING_length)                \
  X(ErrGet, ERR_get_error)                           \
  X(ErrClear, ERR_clear_error)                       \
  X(ErrReason, ERR_reason_error_string)

namespace wire {
namespace {

#ifdef ORVANTA_STATIC

// Where each distribution family keeps OpenSSL's configuration: the RHEL
// family (Fedora, Amazon Linux) in /etc/pki/tls, with its system-wide
// crypto policy included from there; Debian, Ubuntu, Alpine, SUSE and Arch
// in /etc/ssl. The linked-in OpenSSL would look only in the build system's
// own directory (/usr/lib/ssl), which other families do not have.
constexpr std::array kConfigPlaces{"/etc/pki/tls/openssl.cnf", "/etc/ssl/openssl.cnf"};

// Reads OpenSSL's configuration once, before anything else of it runs:
// OPENSSL_CONF when set (OpenSSL reads it itself), else the first of the
// system's files that exists, else none (OpenSSL's defaults).
void configureOpenssl() {
  const char* chosen = nullptr;
  if (!platform::hasEnv("OPENSSL_CONF")) {
    for (const char* place : kConfigPlaces) {
      if (::access(place, R_OK) == 0) {
        chosen = place;
        break;
      }
    }
  }
  OPENSSL_INIT_SETTINGS* settings = OPENSSL_INIT_new();
  if (settings != nullptr && chosen != nullptr) OPENSSL_INIT_set_config_filename(settings, chosen);
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, settings);
  if (settings != nullptr) OPENSSL_INIT_free(settings);
}

#else

// The package that provides libssl.so.3 and libcrypto.so.3 on the system
// the dynamic program is built for, named when either cannot be loaded.
constexpr std::string_view kPackageHint = " (the Debian package libssl3 provides it)";

text::error withPackageHint(const text::error& failure) {
  return text::error(failure.message() + std::string(kPackageHint));
}

#define ORVANTA_BIND(field, symbol) .bind(f.field, #symbol)

text::status bindSsl(const platform::sharedLibrary& ssl, opensslFunctions& f) {
  return platform::functionBinder(ssl) ORVANTA_LIBSSL_FUNCTIONS(ORVANTA_BIND).status();
}

text::status bindCrypto(const platform::sharedLibrary& crypto, opensslFunctions& f) {
  return platform::functionBinder(crypto) ORVANTA_LIBCRYPTO_FUNCTIONS(ORVANTA_BIND).status();
}

#undef ORVANTA_BIND

#endif

}  // namespace

#ifdef ORVANTA_STATIC

text::result<opensslFunctions> loadOpenssl(const std::string& /*sslLibrary*/,
                                           const std::string& /*cryptoLibrary*/) {
  configureOpenssl();
  opensslFunctions f;
#define ORVANTA_LINK(field, symbol) f.field = &::symbol;
  ORVANTA_LIBSSL_FUNCTIONS(ORVANTA_LINK)
  ORVANTA_LIBCRYPTO_FUNCTIONS(ORVANTA_LINK)
#undef ORVANTA_LINK
  return f;
}

#else

text::result<opensslFunctions> loadOpenssl(const std::string& sslLibrary, const std::string& cryptoLibrary) {
  // libssl first: it brings libcrypto in with it, so the second lookup finds
  // it already loaded.
  auto ssl = platform::sharedLibrary::open(sslLibrary);
  if (!ssl) return std::unexpected(withPackageHint(ssl.error()));
  auto crypto = platform::sharedLibrary::open(cryptoLibrary);
  if (!crypto) return std::unexpected(withPackageHint(crypto.error()));
  opensslFunctions f;
  if (auto found = bindSsl(*ssl, f); !found) return std::unexpected(found.error());
  if (auto found = bindCrypto(*crypto, f); !found) return std::unexpected(found.error());
  return f;
}

#endif

}  // namespace wire
