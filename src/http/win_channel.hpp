#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/byte_channel.hpp"
#include "http/transport.hpp"

// The byte streams of the Windows transport: a TLS session (Schannel) over a
// connection that connectTcp made. Every wait ends at the request's deadline
// (failureCause::deadlinePassed) or at a limit of its own.
namespace http::win {

using http::channel;
using http::deadline;

// An open connection to a server and the protocol it speaks.
struct connection {
  std::unique_ptr<channel> Channel;
  bool Http2 = false;  // the server selected "h2" by ALPN; else HTTP/1.1 is spoken
};

// A TLS session (Schannel) over `inner`, for the server `host` (a name, an
// IPv4 address or an IPv6 one in brackets): TLS 1.2 or later, ALPN offering
// h2 and http/1.1, the chain and the name checked by our own code against
// the system's trusted roots and the certificates that SSL_CERT_FILE and
// SSL_CERT_DIR name. The handshake has a time limit of its own.
std::expected<connection, failure> startTls(std::unique_ptr<channel> inner, const std::string& host,
                                            const deadline& until);

}  // namespace http::win
