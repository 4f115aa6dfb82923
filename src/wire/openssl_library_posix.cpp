/*
 * Fills a set of OpenSSL function pointers by looking up each symbol by name in libraries opened
 * at run time. loadOpenssl opens both libraries, then bindSsl and bindCrypto each fill their share
 * of one opensslFunctions. The first step to fail ends the load with its error, so a caller gets
 * the whole set or none of it.
 */
#include "wire/openssl_library_posix.hpp"

#include "platform/library.hpp"

namespace wire {
namespace {

// Each name is a plain string that the compiler cannot check against its member, so the two must
// be changed together. Setters that OpenSSL defines as macros go through the ctrl functions. The
// get1 lookup returns a reference that the caller releases with X509Free, while the get0 results
// stay owned by the session.
text::status bindSsl(const platform::sharedLibrary& ssl, opensslFunctions& f) {
  return platform::functionBinder(ssl)
      .bind(f.ClientMethod, "TLS_client_method")
      .bind(f.CtxNew, "SSL_CTX_new")
      .bind(f.CtxFree, "SSL_CTX_free")
      .bind(f.CtxCtrl, "SSL_CTX_ctrl")
      .bind(f.CtxSetOptions, "SSL_CTX_set_options")
      .bind(f.CtxSetVerify, "SSL_CTX_set_verify")
      .bind(f.LoadVerifyLocations, "SSL_CTX_load_verify_locations")
      .bind(f.CtxSetAlpnProtos, "SSL_CTX_set_alpn_protos")
      .bind(f.New, "SSL_new")
      .bind(f.Free, "SSL_free")
      .bind(f.SetBio, "SSL_set_bio")
      .bind(f.Ctrl, "SSL_ctrl")
      .bind(f.PeerCertificate, "SSL_get1_peer_certificate")
      .bind(f.SetConnectState, "SSL_set_connect_state")
      .bind(f.Handshake, "SSL_do_handshake")
      .bind(f.GetError, "SSL_get_error")
      .bind(f.VerifyResult, "SSL_get_verify_result")
      .bind(f.AlpnSelected, "SSL_get0_alpn_selected")
      .bind(f.VerifiedChain, "SSL_get0_verified_chain")
      .bind(f.Read, "SSL_read")
      .bind(f.Write, "SSL_write")
      .status();
}

// What ExtensionOf returns is newly allocated; a list of general names goes back through
// GeneralNamesFree.
text::status bindCrypto(const platform::sharedLibrary& crypto, opensslFunctions& f) {
  return platform::functionBinder(crypto)
      .bind(f.BioNewPair, "BIO_new_bio_pair")
      .bind(f.BioFree, "BIO_free")
      .bind(f.BioRead, "BIO_read")
      .bind(f.BioWrite, "BIO_write")
      .bind(f.BioCtrl, "BIO_ctrl")
      .bind(f.BioPending, "BIO_ctrl_pending")
      .bind(f.BioWriteGuarantee, "BIO_ctrl_get_write_guarantee")
      .bind(f.DefaultCertDir, "X509_get_default_cert_dir")
      .bind(f.VerifyErrorText, "X509_verify_cert_error_string")
      .bind(f.X509Free, "X509_free")
      .bind(f.EncodeX509, "i2d_X509")
      .bind(f.ExtensionOf, "X509_get_ext_d2i")
      .bind(f.GeneralNamesFree, "GENERAL_NAMES_free")
      .bind(f.StackSize, "OPENSSL_sk_num")
      .bind(f.StackValue, "OPENSSL_sk_value")
      .bind(f.StringData, "ASN1_STRING_get0_data")
      .bind(f.StringLength, "ASN1_STRING_length")
      .bind(f.ErrGet, "ERR_get_error")
      .bind(f.ErrClear, "ERR_clear_error")
      .bind(f.ErrReason, "ERR_reason_error_string")
      .status();
}

}  // namespace

text::result<opensslFunctions> loadOpenssl(const std::string& sslLibrary, const std::string& cryptoLibrary) {
  // libssl first: it brings libcrypto in with it, so the second lookup finds
  // it already loaded.
  auto ssl = platform::sharedLibrary::open(sslLibrary);
  if (!ssl) return std::unexpected(ssl.error());
  auto crypto = platform::sharedLibrary::open(cryptoLibrary);
  if (!crypto) return std::unexpected(crypto.error());
  opensslFunctions f;
  // Lookups start once both libraries are open, so a libcrypto that cannot be opened is reported
  // ahead of a function not found in libssl.
  if (auto found = bindSsl(*ssl, f); !found) return std::unexpected(found.error());
  if (auto found = bindCrypto(*crypto, f); !found) return std::unexpected(found.error());
  return f;
}

}  // namespace wire
