#include "http/curl_library.hpp"

#include "platform/library.hpp"

// The libraries' file names. A test build names a libcurl that does not
// exist, to see the run end with the loader's reason and nothing sent.
#ifndef ORVANTA_CURL_LIBRARY
#define ORVANTA_CURL_LIBRARY "libcurl.so.4"
#endif
#define ORVANTA_SSL_LIBRARY "libssl.so.3"
#define ORVANTA_CRYPTO_LIBRARY "libcrypto.so.3"

namespace http {
namespace {

text::status bindCurl(const platform::sharedLibrary& library, curlFunctions& f) {
  return platform::functionBinder(library)
      .bind(f.EasyInit, "curl_easy_init")
      .bind(f.EasyCleanup, "curl_easy_cleanup")
      .bind(f.EasyReset, "curl_easy_reset")
      .bind(f.EasySetopt, "curl_easy_setopt")
      .bind(f.EasyGetinfo, "curl_easy_getinfo")
      .bind(f.EasyPerform, "curl_easy_perform")
      .bind(f.EasyStrerror, "curl_easy_strerror")
      .bind(f.SlistAppend, "curl_slist_append")
      .bind(f.SlistFreeAll, "curl_slist_free_all")
      .status();
}

text::status bindTls(const platform::sharedLibrary& ssl, const platform::sharedLibrary& crypto,
                     tlsFunctions& f) {
  auto found = platform::functionBinder(ssl)
                   .bind(f.LoadVerifyLocations, "SSL_CTX_load_verify_locations")
                   .bind(f.SetMsgCallback, "SSL_CTX_set_msg_callback")
                   .bind(f.CtxCtrl, "SSL_CTX_ctrl")
                   .status();
  if (!found) return found;
  return platform::functionBinder(crypto)
      .bind(f.DefaultCertDir, "X509_get_default_cert_dir")
      .bind(f.VerifyErrorText, "X509_verify_cert_error_string")
      .status();
}

}  // namespace

text::result<curlLibrary> loadCurlLibrary() {
  // libcurl first: it brings the TLS libraries in with it, so the two
  // lookups after it find them already loaded.
  auto curl = platform::sharedLibrary::open(ORVANTA_CURL_LIBRARY);
  if (!curl) return std::unexpected(curl.error());
  auto ssl = platform::sharedLibrary::open(ORVANTA_SSL_LIBRARY);
  if (!ssl) return std::unexpected(ssl.error());
  auto crypto = platform::sharedLibrary::open(ORVANTA_CRYPTO_LIBRARY);
  if (!crypto) return std::unexpected(crypto.error());
  curlLibrary library;
  if (auto found = bindCurl(*curl, library.Curl); !found) return std::unexpected(found.error());
  if (auto found = bindTls(*ssl, *crypto, library.Tls); !found) return std::unexpected(found.error());
  return library;
}

}  // namespace http
