#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "wire/byte_channel.hpp"
#include "wire/transport.hpp"

// What the HTTP engine asks of the system: TCP connections and TLS sessions
// over them. Each system has its own files behind these declarations
// (`*_posix.cpp`: POSIX sockets and OpenSSL loaded at run time;
// `*_windows.cpp`: Winsock and Schannel); the framing above them, HTTP/1.1
// and HTTP/2, is the same code everywhere. Every wait ends at the request's
// deadline (failureCause::deadlinePassed) or at one of the limits below.
namespace wire {

// The limits every connection keeps, on every system.
constexpr auto kConnectLimit = std::chrono::seconds(30);    // connecting to one host
constexpr auto kHandshakeLimit = std::chrono::seconds(10);  // one TLS handshake
constexpr auto kKeepAliveInterval = std::chrono::seconds(30);

// An open connection to a server and the protocol it speaks.
struct connection {
  std::unique_ptr<channel> Channel;
  bool Http2 = false;  // the server selected "h2" by ALPN; else HTTP/1.1 is spoken
};

// What the system needs started before its sockets are used (Winsock),
// kept for the life of the object.
class socketSession {
 public:
  virtual ~socketSession() = default;
};

// Starts the system's sockets; a failure says why (transportFailure).
result<std::unique_ptr<socketSession>> startSockets();

// A TCP connection to `host` (a name, an IPv4 address, or an IPv6 address in
// brackets, maybe with a zone escaped as "%25") at the decimal `port`. The
// name is resolved by the system's resolver on a worker that the caller
// stops waiting for at the deadline; every address is tried, in the order
// and with the timing of RFC 8305 (the next attempt starts 250 ms after the
// previous one unless that one has already failed; the first to connect
// wins), all within kConnectLimit and the deadline. The connection has
// TCP_NODELAY and keep-alive probes every kKeepAliveInterval. Its
// address() names the peer as "1.2.3.4:80" or "[::1]:80".
result<std::unique_ptr<channel>> connectTcp(const std::string& host, const std::string& port,
                                            const deadline& until);

// The system's TLS library, ready for the handshakes of one client call.
class tlsClient {
 public:
  virtual ~tlsClient() = default;
  // A TLS session over `inner` with the server `host` (as for connectTcp):
  // TLS 1.2 to 1.3, ALPN offering "h2" then "http/1.1", SNI for a name (not
  // for an address), the chain verified against the system's trust store
  // (and SSL_CERT_FILE / SSL_CERT_DIR) and the name or address checked
  // against the certificate's subject alternative names alone. The
  // handshake ends within kHandshakeLimit and the deadline.
  virtual result<connection> start(std::unique_ptr<channel> inner, const std::string& host,
                                   const deadline& until) = 0;
};

// The system's TLS library, loaded where it is a shared library loaded at
// run time (libssl.so.3 and libcrypto.so.3 on Linux); a library that cannot
// be loaded fails with libraryUnavailable, "load <library>: <reason>".
// Called before the first connection of an https request, so that nothing
// is sent when it fails.
result<std::unique_ptr<tlsClient>> openTlsClient();

}  // namespace wire
