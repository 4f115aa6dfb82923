#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>

#include "text/error.hpp"

// The transport's own file: the functions of libcurl, and of the TLS library
// under it, that the curl transport calls, found when the first request is
// sent. Nothing links against these libraries; a run that sends nothing never
// loads them.
namespace http {

// libcurl's functions.
struct curlFunctions {
  decltype(&::curl_easy_init) EasyInit = nullptr;
  decltype(&::curl_easy_cleanup) EasyCleanup = nullptr;
  decltype(&::curl_easy_reset) EasyReset = nullptr;
  decltype(&::curl_easy_setopt) EasySetopt = nullptr;
  decltype(&::curl_easy_getinfo) EasyGetinfo = nullptr;
  decltype(&::curl_easy_perform) EasyPerform = nullptr;
  decltype(&::curl_easy_strerror) EasyStrerror = nullptr;
  decltype(&::curl_slist_append) SlistAppend = nullptr;
  decltype(&::curl_slist_free_all) SlistFreeAll = nullptr;
};

// The TLS library's functions, called from libcurl's TLS-context callback.
struct tlsFunctions {
  decltype(&::SSL_CTX_load_verify_locations) LoadVerifyLocations = nullptr;
  decltype(&::SSL_CTX_set_msg_callback) SetMsgCallback = nullptr;
  decltype(&::SSL_CTX_ctrl) CtxCtrl = nullptr;
  decltype(&::X509_get_default_cert_dir) DefaultCertDir = nullptr;
  decltype(&::X509_verify_cert_error_string) VerifyErrorText = nullptr;
};

// Both tables; the libraries stay loaded until the process ends.
struct curlLibrary {
  curlFunctions Curl;
  tlsFunctions Tls;
};

// Loads libcurl and the TLS library it was built with (already loaded with
// it, so that costs a lookup) and finds their functions. Failures read
// "load <library>: <the loader's reason>".
text::result<curlLibrary> loadCurlLibrary();

}  // namespace http
