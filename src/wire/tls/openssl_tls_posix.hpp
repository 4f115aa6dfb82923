#pragma once

#include <expected>
#include <memory>
#include <string>

#include "wire/tls/tls.hpp"

// TLS sessions through OpenSSL loaded at run time, with the settings that
// openTlsClient fixes (the libraries' file names, the handshake limit) open
// to the tests.
namespace wire {

struct opensslSettings {
  std::string SslLibrary;     // "libssl.so.3"
  std::string CryptoLibrary;  // "libcrypto.so.3"
  clock::duration HandshakeLimit = kHandshakeLimit;
};

// openTlsClient with other settings; a library that cannot be loaded fails
// with libraryUnavailable, "load <library>: <reason>".
result<std::unique_ptr<tlsClient>> openOpensslClient(const opensslSettings& settings);

}  // namespace wire
