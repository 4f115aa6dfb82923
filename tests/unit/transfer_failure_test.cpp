/*
 * Checks how api::describeTransferFailure turns the outcome of a libcurl transfer into one line of
 * text, and how api::contentLengthProblem judges the Content-Length fields of a response. A
 * transfer case starts from a CURLcode, sets the few transferFacts fields that matter to it and
 * compares the resulting text in full. The same code can lead to different texts, so the rows pair
 * codes with flags, system error numbers and the transport's own detail text. Certificate failures
 * are told apart by OpenSSL's verify result or, when that is unspecified, by the detail text.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "api/curl_transport.hpp"

// The transport's results as the client words them. The codes come from the
// transport library's header, which only this test and the adapter include.
namespace {

api::transferFacts facts(CURLcode code) {
  api::transferFacts f;
  f.Code = code;
  f.Address = "127.0.0.1:8080";
  return f;
}

TEST(TransferFailure, TableRows) {
  struct row {
    std::string name;
    api::transferFacts facts;
    std::string want;
  };
  // Builds a row's facts in one expression. The change must take its argument by reference, as the
  // lambdas below do with auto&; taken by value, it would alter a copy and the row would test the
  // bare code.
  auto with = [](CURLcode code, auto change) {
    api::transferFacts f = facts(code);
    change(f);
    return f;
  };
  // Rows that share a code show what decides between texts. CURLE_OPERATION_TIMEDOUT reads
  // "context deadline exceeded" with DeadlinePassed set and names the connect limit without it;
  // CURLE_OUT_OF_MEMORY stands for an oversized header line once InHead is set. A lookup failure
  // drops the port, so "api.invalid:443" is shown as "api.invalid".
  const std::vector<row> rows{
      {"refused", with(CURLE_COULDNT_CONNECT, [](auto& f) { f.OsError = ECONNREFUSED; }),
       "connect to 127.0.0.1:8080: connection refused"},
      {"lookup", with(CURLE_COULDNT_RESOLVE_HOST, [](auto& f) { f.Address = "api.invalid:443"; }),
       "lookup api.invalid: host name not found"},
      {"short body", facts(CURLE_PARTIAL_FILE), "unexpected EOF"},
      {"deadline", with(CURLE_OPERATION_TIMEDOUT, [](auto& f) { f.DeadlinePassed = true; }),
       "context deadline exceeded"},
      {"connect limit", facts(CURLE_OPERATION_TIMEDOUT),
       "connect to 127.0.0.1:8080: time limit for connecting exceeded"},
      {"connect limit by watcher", with(CURLE_ABORTED_BY_CALLBACK, [](auto& f) { f.ConnectTimedOut = true; }),
       "connect to 127.0.0.1:8080: time limit for connecting exceeded"},
      {"handshake limit", with(CURLE_ABORTED_BY_CALLBACK, [](auto& f) { f.HandshakeTimedOut = true; }),
       "tls: handshake time limit exceeded"},
      {"plain answer", with(CURLE_SSL_CONNECT_ERROR, [](auto& f) { f.PlainHttpAnswer = true; }),
       "http: server gave HTTP response to HTTPS client"},
      {"other handshake failure",
       with(CURLE_SSL_CONNECT_ERROR, [](auto& f) { f.Detail = "OpenSSL SSL_connect: reset"; }),
       "tls: handshake failed: OpenSSL SSL_connect: reset"},
      {"nothing", facts(CURLE_GOT_NOTHING), "server closed the connection without sending a response"},
      {"reset", with(CURLE_RECV_ERROR, [](auto& f) { f.OsError = ECONNRESET; }),
       "read from 127.0.0.1:8080: connection reset by peer"},
      {"length refused by the transport",
       with(CURLE_WEIRD_SERVER_REPLY, [](auto& f) { f.Detail = "Invalid Content-Length: value"; }),
       "malformed HTTP response: invalid Content-Length"},
      {"weird", with(CURLE_WEIRD_SERVER_REPLY, [](auto& f) { f.Detail = "Invalid status line"; }),
       "malformed HTTP response: invalid status line"},
      {"unlisted", with(CURLE_FAILED_INIT, [](auto&) {}), "transport failure: failed initialization"},
      {"header line over the limit", with(CURLE_OUT_OF_MEMORY, [](auto& f) { f.InHead = true; }),
       "read from 127.0.0.1:8080: too large response headers"},
      {"memory", facts(CURLE_OUT_OF_MEMORY), "out of memory"},
      {"proxy refused",
       with(CURLE_COULDNT_CONNECT,
            [](auto& f) {
              // With ViaProxy set, the refused connection is the one to the proxy, so "proxy: "
              // goes in front of the wording that the first row expects.
              f.OsError = ECONNREFUSED;
              f.ViaProxy = true;
            }),
       "proxy: connect to 127.0.0.1:8080: connection refused"},
      {"proxy connect limit", with(CURLE_OPERATION_TIMEDOUT, [](auto& f) { f.ViaProxy = true; }),
       "proxy: connect to 127.0.0.1:8080: time limit for connecting exceeded"},
      {"deadline through a proxy",
       with(CURLE_OPERATION_TIMEDOUT,
            [](auto& f) {
              // The deadline outranks the proxy: this code with ViaProxy alone gives a "proxy:
              // connect to" text, but with DeadlinePassed as well no prefix is expected.
              f.ViaProxy = true;
              f.DeadlinePassed = true;
            }),
       "context deadline exceeded"},
      {"tunnel refused",
       with(CURLE_RECV_ERROR,
            [](auto& f) {
              // CURLE_RECV_ERROR stands for this case and for the reset below. Here no system
              // error is set, and the detail text is quoted as it stands behind "proxy: ".
              f.Detail = "CONNECT tunnel failed, response 403";
              f.ViaProxy = true;
            }),
       "proxy: CONNECT tunnel failed, response 403"},
      {"reset through a proxy",
       with(CURLE_RECV_ERROR,
            [](auto& f) {
              // A reset while reading keeps its plain wording through a proxy; ViaProxy alone does
              // not bring the prefix.
              f.OsError = ECONNRESET;
              f.ViaProxy = true;
            }),
       "read from 127.0.0.1:8080: connection reset by peer"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(api::describeTransferFailure(r.facts), r.want);
  }
}

// The curl code stays fixed at CURLE_PEER_FAILED_VERIFICATION, so the words after the common
// prefix depend on the other facts alone.
TEST(TransferFailure, CertificateVerification) {
  const std::string prefix = "tls: failed to verify certificate: x509: ";
  struct row {
    long verifyResult;
    std::string want;
  };
  // Five OpenSSL results, from a missing issuer to a self-signed certificate, share the text for
  // an unknown authority, and a host name and an IP address mismatch share another. The last three
  // kinds, expired, not yet valid and revoked, have a text each.
  const std::vector<row> rows{
      {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, prefix + "certificate signed by unknown authority"},
      {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, prefix + "certificate signed by unknown authority"},
      {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, prefix + "certificate signed by unknown authority"},
      {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, prefix + "certificate signed by unknown authority"},
      {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, prefix + "certificate signed by unknown authority"},
      {X509_V_ERR_CERT_HAS_EXPIRED, prefix + "certificate has expired"},
      {X509_V_ERR_CERT_NOT_YET_VALID, prefix + "certificate is not yet valid"},
      {X509_V_ERR_HOSTNAME_MISMATCH, prefix + "certificate is not valid for this host name"},
      {X509_V_ERR_IP_ADDRESS_MISMATCH, prefix + "certificate is not valid for this host name"},
      {X509_V_ERR_CERT_REVOKED, prefix + "certificate revoked"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.verifyResult);
    api::transferFacts f = facts(CURLE_PEER_FAILED_VERIFICATION);
    f.VerifyResult = r.verifyResult;
    EXPECT_EQ(api::describeTransferFailure(f), r.want);
  }
  api::transferFacts nameCheck = facts(CURLE_PEER_FAILED_VERIFICATION);
  // This result does not say what went wrong, so the name mismatch has to be recognised from the
  // words in Detail.
  nameCheck.VerifyResult = X509_V_ERR_UNSPECIFIED;
  nameCheck.Detail = "SSL: no alternative certificate subject name matches target host name '127.0.0.1'";
  EXPECT_EQ(api::describeTransferFailure(nameCheck), prefix + "certificate is not valid for this host name");
}

// No value means no problem, which covers both a usable length and no Content-Length at all.
// Otherwise the result is the complete message.
TEST(ContentLength, OneValidLengthOrAProblem) {
  const std::string invalid = "malformed HTTP response: invalid Content-Length";
  const std::string conflicting = "malformed HTTP response: conflicting Content-Length values ";
  struct row {
    api::headerList headers;
    std::optional<std::string> want;
  };
  // Field names match in any letter case, and a comma-separated list counts like repeated fields,
  // so "5, 5,5" is one length. Values compare as numbers: "005" agrees with "5". The signed 64-bit
  // maximum, 9223372036854775807, still passes and one more is invalid. A value that is no number
  // outweighs a conflict, so "5" with "five" is invalid rather than conflicting.
  const std::vector<row> rows{
      {{}, std::nullopt},
      {{{"Content-Type", "text/plain"}}, std::nullopt},
      {{{"Content-Length", "0"}}, std::nullopt},
      {{{"content-length", "5"}, {"CONTENT-LENGTH", "5"}}, std::nullopt},
      {{{"Content-Length", "5, 5,5"}}, std::nullopt},
      {{{"Content-Length", "005"}, {"Content-Length", "5"}}, std::nullopt},
      {{{"Content-Length", "9223372036854775807"}}, std::nullopt},
      {{{"Content-Length", "5"}, {"Content-Length", "7"}}, conflicting + "5 and 7"},
      {{{"Content-Length", "5, 7"}}, conflicting + "5 and 7"},
      {{{"Content-Length", "5, 5"}, {"Content-Length", "10"}}, conflicting + "5 and 10"},
      {{{"Content-Length", "9223372036854775808"}}, invalid},
      {{{"Content-Length", "99999999999999999999999"}}, invalid},
      {{{"Content-Length", ""}}, invalid},
      {{{"Content-Length", "5,"}}, invalid},
      {{{"Content-Length", "+5"}}, invalid},
      {{{"Content-Length", "-5"}}, invalid},
      {{{"Content-Length", "5abc"}}, invalid},
      {{{"Content-Length", "0x5"}}, invalid},
      {{{"Content-Length", "5 5"}}, invalid},
      {{{"Content-Length", "5"}, {"Content-Length", "five"}}, invalid},
  };
  for (const row& r : rows) {
    // Calling back() on an empty list is undefined, so the row without headers gets a fixed label.
    SCOPED_TRACE(r.headers.empty() ? "none" : r.headers.back().Value);
    EXPECT_EQ(api::contentLengthProblem(r.headers), r.want);
  }
}

}  // namespace
