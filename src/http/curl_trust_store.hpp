#pragma once

#include <openssl/ssl.h>

#include "http/curl_library.hpp"

// The curl transport's TLS settings that libcurl leaves to the TLS library:
// installed from libcurl's TLS-context callback on each new context.
namespace http {

// Installs the trust store: SSL_CERT_FILE and SSL_CERT_DIR as the usual way
// of pointing a program at other certificates, else the system's store.
// False when the certificates cannot be loaded.
bool loadTrustStore(const tlsFunctions& tls, SSL_CTX* ctx);

// Watches the records that arrive on the context's connections and sets
// `*plainHttpAnswer` when the server answers in plain HTTP instead of TLS.
// The flag must outlive every connection of the context.
void watchForPlainHttp(const tlsFunctions& tls, SSL_CTX* ctx, bool* plainHttpAnswer);

}  // namespace http
