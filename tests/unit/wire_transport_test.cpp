/*
 * Builds failure values by hand and compares them with the exact text wire::describeFailure makes
 * of each, without opening a connection. The helpers start from a cause and an address, then layer
 * detail text or proxy flags on top, and each test runs a table of such values through one loop.
 * The three tables cover plain exchanges, proxies and TLS. Whole strings are compared, so a
 * changed word, capital or final full stop fails the row concerned.
 */
#include <gtest/gtest.h>

#include "wire/transport.hpp"

// The causes of failed exchanges in the client's words: the one table every
// transport's failures go through, tested in the boundary's own terms.
namespace {

using wire::failure;
using wire::failureCause;

// The members are filled by position, so reordering the fields of wire::failure changes what these
// values mean or stops them compiling. The default address carries a port because the connect,
// read and write texts quote it whole.
failure at(failureCause cause, std::string address = "127.0.0.1:8080") {
  return failure{cause, std::move(address), false, "", ""};
}

// Starts from at(), so the default address is set even for causes whose text shows none, such as
// malformedResponse.
failure withDetail(failureCause cause, std::string detail) {
  failure f = at(cause);
  f.Detail = std::move(detail);
  return f;
}

// Works on its own copy and returns it, so the helpers nest: viaProxy(withDetail(cause, text))
// gives one failure carrying both the detail and the flag.
failure viaProxy(failure f) {
  f.ViaProxy = true;
  return f;
}

// A failure of the https proxy's own TLS session.
failure atProxy(failure f) {
  // Both flags are needed: with ViaProxy alone, a TLS failure is described as the server's, as the
  // two unknownAuthority rows of the Proxies test show.
  f.ViaProxy = true;
  f.AtProxy = true;
  return f;
}

TEST(TransportFailure, Connections) {
  struct row {
    std::string name;
    failure facts;
    std::string want;
  };
  // No helper fills SystemText, so these failures are completed as locals first. The table copies
  // them, and a field set after it is built would not reach its row.
  failure unreachable = at(failureCause::connectFailed);
  unreachable.SystemText = "Network is unreachable";
  failure writeFailed = at(failureCause::sendFailed);
  writeFailed.SystemText = "Broken pipe";
  // The words go into Detail here, not SystemText, and end in a full stop. The expected text drops
  // that stop and lowers the first letter: "Connection timed out after 5 ms." becomes "connection
  // timed out after 5 ms".
  failure readFailed = withDetail(failureCause::receiveFailed, "Connection timed out after 5 ms.");
  // Lookup texts leave out the port: "api.invalid:443" gives "api.invalid" and "[::1]:443" gives
  // "[::1]", so cutting at the first colon would be wrong. The leading capital is lowered in
  // "Broken pipe" but kept in "HTTP/2 stream 1". Detail text is inserted literally, so "{addr}"
  // within it is not replaced by the address. The last two causes must give an empty string.
  const std::vector<row> rows{
      {"refused", at(failureCause::connectRefused), "connect to 127.0.0.1:8080: connection refused"},
      {"other connect failure", unreachable, "connect to 127.0.0.1:8080: network is unreachable"},
      {"lookup", at(failureCause::nameNotFound, "api.invalid:443"),
       "lookup api.invalid: host name not found"},
      {"lookup of an IPv6 literal", at(failureCause::nameNotFound, "[::1]:443"),
       "lookup [::1]: host name not found"},
      {"lookup for now", at(failureCause::nameLookupTemporary, "api.invalid:443"),
       "lookup api.invalid: temporary failure in name resolution"},
      {"connect limit", at(failureCause::connectTimeLimit),
       "connect to 127.0.0.1:8080: time limit for connecting exceeded"},
      {"deadline", at(failureCause::deadlinePassed), "context deadline exceeded"},
      {"write", writeFailed, "write to 127.0.0.1:8080: broken pipe"},
      {"reset", at(failureCause::connectionReset), "read from 127.0.0.1:8080: connection reset by peer"},
      {"read, the transport's words", readFailed,
       "read from 127.0.0.1:8080: connection timed out after 5 ms"},
      {"short body", at(failureCause::bodyCutShort), "unexpected EOF"},
      {"nothing", at(failureCause::nothingReceived),
       "server closed the connection without sending a response"},
      {"malformed", withDetail(failureCause::malformedResponse, "Invalid status line"),
       "malformed HTTP response: invalid status line"},
      {"head over the limit", at(failureCause::responseHeadTooLarge),
       "read from 127.0.0.1:8080: too large response headers"},
      {"http2", withDetail(failureCause::http2Failure, "Error in the HTTP2 framing layer"),
       "http2: error in the HTTP2 framing layer"},
      {"http2 stream",
       withDetail(failureCause::http2StreamFailure,
                  "HTTP/2 stream 1 was not closed cleanly: PROTOCOL_ERROR (err 1)"),
       "http2: stream error: HTTP/2 stream 1 was not closed cleanly: PROTOCOL_ERROR (err 1)"},
      {"unlisted", withDetail(failureCause::transportFailure, "Failed initialization"),
       "transport failure: failed initialization"},
      {"words that look like keys stay words", withDetail(failureCause::malformedResponse, "got {addr}"),
       "malformed HTTP response: got {addr}"},
      {"no words of the transport's own", at(failureCause::stoppedBySink), ""},
      {"not failed", at(failureCause::none), ""},
  };
  for (const row& r : rows) {
    // The trace lasts for one pass of the loop and puts the row's name in the message. EXPECT_EQ
    // does not end the test, so one run reports every mismatching row.
    SCOPED_TRACE(r.name);
    EXPECT_EQ(wire::describeFailure(r.facts), r.want);
  }
}

TEST(TransportFailure, Proxies) {
  struct row {
    std::string name;
    failure facts;
    std::string want;
  };
  // Whether "proxy: " is put in front depends on the cause as well as the flags. With ViaProxy
  // alone, a refused connection gets it, while a passed deadline, a reset and a bad server
  // certificate read as they would without a proxy. With AtProxy too, the same unknownAuthority
  // cause becomes "proxy: tls: ...".
  const std::vector<row> rows{
      {"proxy refused", viaProxy(at(failureCause::connectRefused)),
       "proxy: connect to 127.0.0.1:8080: connection refused"},
      {"proxy connect limit", viaProxy(at(failureCause::connectTimeLimit)),
       "proxy: connect to 127.0.0.1:8080: time limit for connecting exceeded"},
      {"deadline through a proxy", viaProxy(at(failureCause::deadlinePassed)), "context deadline exceeded"},
      {"reset through a proxy", viaProxy(at(failureCause::connectionReset)),
       "read from 127.0.0.1:8080: connection reset by peer"},
      {"tunnel refused",
       viaProxy(withDetail(failureCause::tunnelRefused, "CONNECT tunnel failed, response 403")),
       "proxy: CONNECT tunnel failed, response 403"},
      {"socks address",
       viaProxy(withDetail(failureCause::proxyFailure, "socks5: an address of the wrong length")),
       "proxy: socks5: an address of the wrong length"},
      {"proxy certificate", atProxy(at(failureCause::unknownAuthority)),
       "proxy: tls: failed to verify certificate: x509: certificate signed by unknown authority"},
      {"proxy handshake limit", atProxy(at(failureCause::handshakeTimeLimit)),
       "proxy: tls: handshake time limit exceeded"},
      {"server certificate through a proxy", viaProxy(at(failureCause::unknownAuthority)),
       "tls: failed to verify certificate: x509: certificate signed by unknown authority"},
      {"socks refusal",
       viaProxy(withDetail(failureCause::proxyFailure, "socks5: connect failed: TTL expired")),
       "proxy: socks5: connect failed: TTL expired"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(wire::describeFailure(r.facts), r.want);
  }
}

TEST(TransportFailure, Tls) {
  // Shared by the rows where a certificate is rejected; the remaining rows spell out their whole
  // text, so they show which causes must not claim a failed verification.
  const std::string prefix = "tls: failed to verify certificate: x509: ";
  struct row {
    std::string name;
    failure facts;
    std::string want;
  };
  // An unreadable trust store gets a plain "tls: " text, since no certificate was judged, and a
  // plain HTTP answer is reported under "http: ". "OpenSSL" keeps its capital, while "Unknown
  // cipher" and "Certificate signature failure" lose theirs.
  const std::vector<row> rows{
      {"handshake limit", at(failureCause::handshakeTimeLimit), "tls: handshake time limit exceeded"},
      {"plain answer", at(failureCause::plainHttpAnswer), "http: server gave HTTP response to HTTPS client"},
      {"other handshake failure", withDetail(failureCause::handshakeFailed, "OpenSSL SSL_connect: reset"),
       "tls: handshake failed: OpenSSL SSL_connect: reset"},
      {"unknown authority", at(failureCause::unknownAuthority),
       prefix + "certificate signed by unknown authority"},
      {"expired", at(failureCause::certificateExpired), prefix + "certificate has expired"},
      {"not yet valid", at(failureCause::certificateNotYetValid), prefix + "certificate is not yet valid"},
      {"name", at(failureCause::certificateNameMismatch),
       prefix + "certificate is not valid for this host name"},
      {"revoked", at(failureCause::certificateRevoked), prefix + "certificate revoked"},
      {"other verification failure",
       withDetail(failureCause::certificateRejected, "Certificate signature failure"),
       prefix + "certificate signature failure"},
      {"trust store", at(failureCause::trustStoreUnreadable), "tls: cannot load the trusted certificates"},
      {"other", withDetail(failureCause::tlsFailure, "Unknown cipher in list: X"),
       "tls: unknown cipher in list: X"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(wire::describeFailure(r.facts), r.want);
  }
}

}  // namespace
