#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "wire/byte_channel.hpp"
#include "wire/host.hpp"
#include "wire/transport.hpp"

// What the HTTP engine asks of the system's TLS library: sessions over a
// connected channel. Each system has its own file behind these declarations
// (tls_posix.cpp: OpenSSL loaded at run time; tls_windows.cpp: Schannel);
// the certificate rules beside them are the same code everywhere. Every
// wait ends at the request's deadline (failureCause::deadlinePassed) or at
// kHandshakeLimit.
namespace wire {

constexpr auto kHandshakeLimit = std::chrono::seconds(10);  // one TLS handshake

// An open connection to a server and the protocol it speaks.
struct connection {
  std::unique_ptr<channel> Channel;
  bool Http2 = false;  // the server selected "h2" by ALPN; else HTTP/1.1 is spoken
};

// The system's TLS library, ready for the handshakes of one client call.
class tlsClient {
 public:
  virtual ~tlsClient() = default;
  // A TLS session over `inner` with the server `host`:
  // ALPN offering "h2" then "http/1.1", SNI for a name (not for an
  // address), the chain verified against the system's trust store (and, on
  // Linux, SSL_CERT_FILE / SSL_CERT_DIR) and the name or address checked
  // against the certificate's subject alternative names alone. OpenSSL
  // speaks TLS 1.2 and 1.3, Schannel TLS 1.2. The handshake ends within
  // kHandshakeLimit and the deadline.
  virtual result<connection> start(std::unique_ptr<channel> inner, const wireHost& host,
                                   const deadline& until) = 0;
};

// The system's TLS library, loaded where it is a shared library loaded at
// run time (libssl.so.3 and libcrypto.so.3 on Linux; Schannel's DLLs on
// Windows); a library that cannot be loaded fails with libraryUnavailable,
// "load <library>: <reason>". Called before the first connection of an
// https request, so that nothing is sent when it fails.
result<std::unique_ptr<tlsClient>> openTlsClient();

}  // namespace wire
