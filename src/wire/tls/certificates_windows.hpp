#pragma once

#include <windows.h>

// After windows.h.
#include <wincrypt.h>

#include <optional>
#include <string>

#include "wire/tls/certificate_chain.hpp"
#include "wire/transport.hpp"

namespace wire {

// Checks the server's certificate as our own code, not Schannel, decides:
// the chain must end at a root of the system's store or at the very
// certificate that SSL_CERT_FILE or SSL_CERT_DIR names, every certificate
// must be in its validity period and none revoked; no MD5 or SHA-1
// signature below the anchor, no RSA key under 2048 bits, no EC key on a
// curve under P-256; every intermediate's extended key usage, when present,
// allows server authentication; the leaf's names are within every CA's name
// constraints; and one of the leaf's subject alternative names (never its
// common name) names `host` (a DNS name, or an IP address matched against
// the IP address entries, certificateHostOf). Nothing when the certificate passes, else the
// failure with its cause.
result<void> checkServerCertificate(PCCERT_CONTEXT leaf, const certificateHost& host);

}  // namespace wire
