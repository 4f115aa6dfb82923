#pragma once

#include <windows.h>

// After windows.h.
#include <wincrypt.h>

#include <optional>
#include <string>

#include "http/transport.hpp"

namespace http::win {

// Checks the server's certificate as our own code, not Schannel, decides:
// the chain must end at a root of the system's store or at a certificate
// that SSL_CERT_FILE or SSL_CERT_DIR names, every certificate must be in its
// validity period and none revoked, and the leaf must be for `host` (a DNS
// name, or an IP address matched against the IP address entries). Nothing
// when the certificate passes, else the failure with its cause.
std::optional<failure> checkServerCertificate(PCCERT_CONTEXT leaf, const std::string& host);

}  // namespace http::win
