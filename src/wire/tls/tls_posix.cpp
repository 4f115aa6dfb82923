// TLS sessions through OpenSSL, loaded at run time, over any channel (a
// socket, a tunnel through a proxy). OpenSSL never touches the connection:
// it works on one end of a pair of memory buffers (a BIO pair), and every
// byte it writes or wants is carried to or from the inner channel here,
// whose calls keep the deadline.

#include <algorithm>
#include <array>
#include <climits>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "wire/tls/certificate_chain.hpp"
#include "wire/tls/openssl_library_posix.hpp"
#include "wire/tls/openssl_tls_posix.hpp"
#include "wire/tls/tls_alerts.hpp"
#include "wire/tls/tls_flight.hpp"
#include "wire/tls/trust_store_posix.hpp"

// The libraries' file names and the handshake limit. A test build names a
// library that does not exist, to see a run end with the loader's reason and
// nothing sent, or sets a shorter limit (in milliseconds), so as not to wait
// for the whole one.
#ifndef ORVANTA_SSL_LIBRARY
#define ORVANTA_SSL_LIBRARY "libssl.so.3"
#endif
#ifndef ORVANTA_CRYPTO_LIBRARY
#define ORVANTA_CRYPTO_LIBRARY "libcrypto.so.3"
#endif

namespace wire {
namespace {

#ifdef ORVANTA_TLS_HANDSHAKE_LIMIT_MS
constexpr clock::duration kLimit = std::chrono::milliseconds(ORVANTA_TLS_HANDSHAKE_LIMIT_MS);
#else
constexpr clock::duration kLimit = kHandshakeLimit;
#endif

// The most bytes moved between the session and the connection at once; each
// direction of the BIO pair holds one record of the largest size with room
// to spare, which bounds what waits between the two.
constexpr std::size_t kChunk = std::size_t{16} * 1024;
constexpr std::size_t kPairBuffer = std::size_t{17} * 1024;

// The ALPN offer: "h2", then "http/1.1", each after its length.
constexpr std::array<unsigned char, 12> kAlpnOffer{2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

using functions = std::shared_ptr<const opensslFunctions>;
using contextHandle = std::unique_ptr<SSL_CTX, decltype(&::SSL_CTX_free)>;
using sessionHandle = std::unique_ptr<SSL, decltype(&::SSL_free)>;
using bioHandle = std::unique_ptr<BIO, decltype(&::BIO_free)>;

// OpenSSL's reason for the error `code` from its error queue.
std::string reasonOf(const opensslFunctions& ssl, unsigned long code) {
  const char* reason = code != 0 ? ssl.ErrReason(code) : nullptr;
  return reason != nullptr ? reason : "no reason given by the TLS library";
}

// The verifier's result for a chain that did not verify.
failureCause certificateCause(long verifyResult) {
  switch (verifyResult) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return failureCause::unknownAuthority;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return failureCause::certificateExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return failureCause::certificateNotYetValid;
    case X509_V_ERR_CERT_REVOKED:
      return failureCause::certificateRevoked;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return failureCause::certificateNameMismatch;
    default:
      return failureCause::certificateRejected;
  }
}

// True for the error of an alert the server sent: OpenSSL gives each alert
// a reason of its own above SSL_AD_REASON_OFFSET.
bool isReceivedAlert(unsigned long code) {
  return ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) >= SSL_AD_REASON_OFFSET;
}

// SSL_CERT_FILE and SSL_CERT_DIR in place of the system's store, else the
// system's (wire/tls/trust_store_posix.hpp). Where the library would load its
// default bundle file, the dynamic program uses the system's hashed
// directory instead: it holds the same certificates, and looking up the few
// that a chain needs costs far less than parsing the whole bundle on every
// run. A failure names what was tried and why it failed.
result<void> loadTrustStore(const opensslFunctions& ssl, SSL_CTX* ctx) {
  const auto cannotLoad = [](const std::string& why) {
    return std::unexpected(
        failureOf(failureCause::tlsFailure, "cannot load the trusted certificates: " + why));
  };
  auto where = trustStoreLocations(ssl.DefaultCertDir());
  if (!where) return cannotLoad(where.error().message());
  const char* file = where->File.empty() ? nullptr : where->File.c_str();
  const char* dir = where->Directory.empty() ? nullptr : where->Directory.c_str();
  if (ssl.LoadVerifyLocations(ctx, file, dir) != 1) {
    const std::string reason = reasonOf(ssl, ssl.ErrGet());
    ssl.ErrClear();
    return cannotLoad("read " + (file != nullptr ? where->File : where->Directory) + ": " + reason);
  }
  return {};
}

// The settings every session of a client shares.
result<contextHandle> newContext(const opensslFunctions& ssl) {
  contextHandle ctx(ssl.CtxNew(ssl.ClientMethod()), ssl.CtxFree);
  if (!ctx) return std::unexpected(failureOf(failureCause::tlsFailure, reasonOf(ssl, ssl.ErrGet())));
  // TLS 1.2 to 1.3, narrowed further where the system's OpenSSL
  // configuration (a crypto policy) asks for it; 0 reads as no bound.
  const long policyMin = ssl.CtxCtrl(ctx.get(), SSL_CTRL_GET_MIN_PROTO_VERSION, 0, nullptr);
  const long policyMax = ssl.CtxCtrl(ctx.get(), SSL_CTRL_GET_MAX_PROTO_VERSION, 0, nullptr);
  ssl.CtxCtrl(ctx.get(), SSL_CTRL_SET_MIN_PROTO_VERSION, std::max<long>(policyMin, TLS1_2_VERSION), nullptr);
  ssl.CtxCtrl(ctx.get(), SSL_CTRL_SET_MAX_PROTO_VERSION,
              policyMax == 0 ? TLS1_3_VERSION : std::min<long>(policyMax, TLS1_3_VERSION), nullptr);
  // A server's request to negotiate again is declined: OpenSSL answers it
  // with a no_renegotiation warning and the session goes on as it was, as
  // on every system (the identity checked at the handshake stays the one
  // the data comes from).
  ssl.CtxSetOptions(ctx.get(), SSL_OP_NO_RENEGOTIATION);
  // The largest certificate message taken, the same on every system:
  // OpenSSL's own default, said here so that it stays one.
  ssl.CtxCtrl(ctx.get(), SSL_CTRL_SET_MAX_CERT_LIST, static_cast<long>(kMaxCertificateMessage), nullptr);
  ssl.CtxSetVerify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (ssl.CtxSetAlpnProtos(ctx.get(), kAlpnOffer.data(), kAlpnOffer.size()) != 0) {
    return std::unexpected(failureOf(failureCause::tlsFailure, reasonOf(ssl, ssl.ErrGet())));
  }
  if (auto loaded = loadTrustStore(ssl, ctx.get()); !loaded) return std::unexpected(loaded.error());
  return ctx;
}

// A TLS session over an inner channel.
class opensslChannel final : public channel {
 public:
  opensslChannel(functions ssl, std::unique_ptr<channel> inner)
      : Ssl(std::move(ssl)),
        Inner(std::move(inner)),
        Session(nullptr, Ssl->Free),
        Network(nullptr, Ssl->BioFree) {}

  result<void> setUp(SSL_CTX* ctx, const wireHost& host);
  result<void> handshake(const deadline& until, clock::duration limit);
  // Nothing when the verified certificate names the host, else why not.
  result<void> checkName() const;
  // True when the server selected "h2" by ALPN.
  bool http2() const;
  result<void> sendAll(std::string_view data, const deadline& until) override;
  result<std::size_t> receive(char* buffer, std::size_t size, const deadline& until) override;
  const std::string& address() const override { return Inner->address(); }
  bool endConfirmed() const override { return !Unconfirmed; }

 private:
  // What one call of OpenSSL came to after the bytes it needed were moved.
  struct step {
    int Result = 0;
    int Error = SSL_ERROR_NONE;
    unsigned long Code = 0;        // the first error of OpenSSL's queue
    std::optional<failure> Inner;  // the inner channel failed (or the deadline passed)
  };
  template <typename Call>
  step drive(Call call, const deadline& until);
  result<void> flush(const deadline& until);
  result<void> fill(const deadline& until);
  failure handshakeFailure(const step& s) const;
  failure sessionFailure(const step& s) const;

  functions Ssl;
  std::unique_ptr<channel> Inner;
  sessionHandle Session;
  bioHandle Network;       // the pair's end that faces the connection
  std::string FirstBytes;  // the first five bytes the server sent
  // The server's answer to the hello, watched until the handshake ends.
  serverFlight Flight{std::string_view(reinterpret_cast<const char*>(kAlpnOffer.data()), kAlpnOffer.size())};
  bool Handshaking = false;
  certificateHost Host;  // the host the certificate must name
  bool PeerClosed = false;
  bool Ended = false;
  bool Unconfirmed = false;  // ended by a close without close_notify
};

result<void> opensslChannel::setUp(SSL_CTX* ctx, const wireHost& host) {
  BIO* internal = nullptr;
  BIO* network = nullptr;
  if (Ssl->BioNewPair(&internal, kPairBuffer, &network, kPairBuffer) != 1) {
    return std::unexpected(failureOf(failureCause::tlsFailure, reasonOf(*Ssl, Ssl->ErrGet())));
  }
  Network.reset(network);
  Session.reset(Ssl->New(ctx));
  if (!Session) {
    Ssl->BioFree(internal);
    return std::unexpected(failureOf(failureCause::tlsFailure, reasonOf(*Ssl, Ssl->ErrGet())));
  }
  Ssl->SetBio(Session.get(), internal, internal);
  Host = certificateHostOf(host);
  // SNI names a host by name; an address is not sent.
  if (!Host.Address && Ssl->Ctrl(Session.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                                 const_cast<char*>(Host.Name.c_str())) != 1) {
    return std::unexpected(failureOf(failureCause::handshakeFailed, reasonOf(*Ssl, Ssl->ErrGet())));
  }
  Ssl->SetConnectState(Session.get());
  return {};
}

// Calls OpenSSL until the call is done or fails for good, carrying what it
// writes to the connection and what it waits for from it.
template <typename Call>
opensslChannel::step opensslChannel::drive(Call call, const deadline& until) {
  for (;;) {
    step s;
    if (until && clock::now() >= *until) {
      s.Inner = failureOf(failureCause::deadlinePassed);
      s.Inner->Address = Inner->address();
      return s;
    }
    Ssl->ErrClear();
    s.Result = call();
    if (s.Result <= 0) {
      s.Error = Ssl->GetError(Session.get(), s.Result);
      s.Code = Ssl->ErrGet();
    }
    const bool waiting = s.Error == SSL_ERROR_WANT_READ || s.Error == SSL_ERROR_WANT_WRITE;
    if (!waiting && s.Result <= 0) {
      // An alert about the failure goes out if it can, but never into a
      // connection the server has closed, and its failure is not the one
      // to report.
      if (!PeerClosed) (void)flush(until);
      return s;
    }
    if (auto sent = flush(until); !sent) s.Inner = std::move(sent.error());
    if (s.Inner || !waiting) return s;
    if (s.Error != SSL_ERROR_WANT_READ) continue;
    if (auto got = fill(until); !got) s.Inner = std::move(got.error());
    if (s.Inner) return s;
  }
}

// Sends what the session has written.
result<void> opensslChannel::flush(const deadline& until) {
  std::array<char, kChunk> out;
  while (Ssl->BioPending(Network.get()) > 0) {
    const int n = Ssl->BioRead(Network.get(), out.data(), static_cast<int>(out.size()));
    if (n <= 0) break;
    if (auto sent = Inner->sendAll(std::string_view(out.data(), static_cast<std::size_t>(n)), until); !sent)
      return sent;
  }
  return {};
}

// Receives what the session waits for; the end of the connection is passed
// on as the end of the pair's input.
result<void> opensslChannel::fill(const deadline& until) {
  std::array<char, kChunk> in;
  const std::size_t room = std::min(in.size(), Ssl->BioWriteGuarantee(Network.get()));
  // OpenSSL reads the end of the input as such and waits no further; a
  // session that did would otherwise spin here.
  if (PeerClosed || room == 0)
    return std::unexpected(failureOf(failureCause::tlsFailure, "unexpected eof while reading"));
  auto n = Inner->receive(in.data(), room, until);
  if (!n) return std::unexpected(std::move(n.error()));
  if (*n == 0) {
    PeerClosed = true;
    Ssl->BioCtrl(Network.get(), BIO_C_SHUTDOWN_WR, 0, nullptr);
    return {};
  }
  if (FirstBytes.size() < 5) FirstBytes.append(in.data(), std::min<std::size_t>(*n, 5 - FirstBytes.size()));
  if (Handshaking) (void)Flight.take(std::string_view(in.data(), *n));
  Ssl->BioWrite(Network.get(), in.data(), static_cast<int>(*n));
  return {};
}

result<void> opensslChannel::handshake(const deadline& until, clock::duration limit) {
  deadline end = clock::now() + limit;
  if (until && *until < *end) end = until;
  Handshaking = true;
  const step s = drive([this] { return Ssl->Handshake(Session.get()); }, end);
  Handshaking = false;
  if (s.Result == 1) return checkName();
  if (!s.Inner) return std::unexpected(handshakeFailure(s));
  failure f = *s.Inner;
  if (f.Cause == failureCause::deadlinePassed && !(until && clock::now() >= *until)) {
    f.Cause = failureCause::handshakeTimeLimit;
  }
  return std::unexpected(std::move(f));
}

// The verified chain is judged once more by the program's own reading of
// its names (wire/tls/certificate_chain.hpp), the same on every system: the
// encoding, every CA's name constraints, then the host; a chain's own faults
// (a name outside a CA's constraints, say) are reported before a name that
// does not match.
result<void> opensslChannel::checkName() const {
  const auto* chain = reinterpret_cast<const OPENSSL_STACK*>(Ssl->VerifiedChain(Session.get()));
  const int count = chain == nullptr ? 0 : Ssl->StackSize(chain);
  std::vector<std::string> encoded;
  encoded.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto* cert = static_cast<X509*>(Ssl->StackValue(chain, i));
    const int size = Ssl->EncodeX509(cert, nullptr);
    if (size <= 0) return std::unexpected(failureOf(failureCause::unknownAuthority));
    std::string der(static_cast<std::size_t>(size), '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    if (Ssl->EncodeX509(cert, &out) != size)
      return std::unexpected(failureOf(failureCause::unknownAuthority));
    encoded.push_back(std::move(der));
  }
  std::vector<derBytes> bytes;
  bytes.reserve(encoded.size());
  for (const auto& der : encoded)
    bytes.emplace_back(reinterpret_cast<const std::uint8_t*>(der.data()), der.size());
  return checkChainNames(bytes, Host);
}

failure opensslChannel::handshakeFailure(const step& s) const {
  // A plain HTTP server answers the hello with text that begins "HTTP/"
  // where a record's header should be.
  if (FirstBytes == "HTTP/") return failureOf(failureCause::plainHttpAnswer);
  switch (Flight.current()) {
    case serverFlight::verdict::notTls:
      return failureOf(failureCause::handshakeFailed, kNotTls);
    case serverFlight::verdict::certificateTooLarge:
      return failureOf(failureCause::handshakeFailed, kCertificateTooLarge);
    case serverFlight::verdict::protocolNotOffered:
      return failureOf(failureCause::handshakeFailed, kProtocolNotOffered);
    case serverFlight::verdict::fine:
      break;
  }
  const long verified = Ssl->VerifyResult(Session.get());
  if (verified != X509_V_OK) return failureOf(certificateCause(verified), Ssl->VerifyErrorText(verified));
  // A close during the handshake may leave no reason of OpenSSL's: its
  // words for such a close stand in.
  if (s.Code == 0 && PeerClosed)
    return failureOf(failureCause::handshakeFailed, "unexpected eof while reading");
  return failureOf(failureCause::handshakeFailed, reasonOf(*Ssl, s.Code));
}

failure opensslChannel::sessionFailure(const step& s) const {
  failure f = failureOf(failureCause::tlsFailure, reasonOf(*Ssl, s.Code));
  f.Address = Inner->address();
  return f;
}

bool opensslChannel::http2() const {
  const unsigned char* protocol = nullptr;
  unsigned int size = 0;
  Ssl->AlpnSelected(Session.get(), &protocol, &size);
  return std::string_view(reinterpret_cast<const char*>(protocol), size) == "h2";
}

result<void> opensslChannel::sendAll(std::string_view data, const deadline& until) {
  while (!data.empty()) {
    const int piece = static_cast<int>(std::min(data.size(), kChunk));
    // A write the pair cannot take yet is repeated with the same bytes.
    const step s = drive([&] { return Ssl->Write(Session.get(), data.data(), piece); }, until);
    if (s.Inner) return std::unexpected(*s.Inner);
    if (s.Result <= 0) return std::unexpected(sessionFailure(s));
    data.remove_prefix(static_cast<std::size_t>(s.Result));
  }
  return {};
}

result<std::size_t> opensslChannel::receive(char* buffer, std::size_t size, const deadline& until) {
  if (Ended || size == 0) return 0;
  const int wanted = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
  const step s = drive([&] { return Ssl->Read(Session.get(), buffer, wanted); }, until);
  if (s.Result > 0) return static_cast<std::size_t>(s.Result);
  if (s.Inner) return std::unexpected(*s.Inner);
  // close_notify ends the stream; a close of the connection without it
  // ends it too, unconfirmed; a fatal alert fails the read with its name.
  if (s.Error == SSL_ERROR_ZERO_RETURN || s.Error == SSL_ERROR_SYSCALL ||
      (s.Error == SSL_ERROR_SSL && ERR_GET_REASON(s.Code) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
    Ended = true;
    Unconfirmed = s.Error != SSL_ERROR_ZERO_RETURN;
    return 0;
  }
  if (s.Error == SSL_ERROR_SSL && isReceivedAlert(s.Code)) {
    failure f = failureOf(failureCause::tlsFailure,
                          fatalAlertWords(static_cast<int>(ERR_GET_REASON(s.Code)) - SSL_AD_REASON_OFFSET));
    f.Address = Inner->address();
    return std::unexpected(std::move(f));
  }
  return std::unexpected(sessionFailure(s));
}

class opensslClient final : public tlsClient {
 public:
  opensslClient(functions ssl, clock::duration limit)
      : Ssl(std::move(ssl)), Limit(limit), Context(nullptr, Ssl->CtxFree) {}

  result<connection> start(std::unique_ptr<channel> inner, const wireHost& host,
                           const deadline& until) override {
    const std::string address = inner->address();
    auto named = [&](failure f) {
      if (f.Address.empty()) f.Address = address;
      return std::unexpected(std::move(f));
    };
    // The trust store is loaded once, for the first session.
    if (!Context) {
      auto ctx = newContext(*Ssl);
      if (!ctx) return named(ctx.error());
      Context = std::move(*ctx);
    }
    auto tls = std::make_unique<opensslChannel>(Ssl, std::move(inner));
    if (auto set = tls->setUp(Context.get(), host); !set) return named(set.error());
    if (auto shaken = tls->handshake(until, Limit); !shaken) return named(shaken.error());
    const bool http2 = tls->http2();
    return connection{std::move(tls), http2};
  }

 private:
  functions Ssl;
  clock::duration Limit;
  contextHandle Context;
};

}  // namespace

result<std::unique_ptr<tlsClient>> openOpensslClient(const opensslSettings& settings) {
  auto ssl = loadOpenssl(settings.SslLibrary, settings.CryptoLibrary);
  if (!ssl) return std::unexpected(failureOf(failureCause::libraryUnavailable, ssl.error().message()));
  return std::make_unique<opensslClient>(std::make_shared<const opensslFunctions>(*ssl),
                                         settings.HandshakeLimit);
}

result<std::unique_ptr<tlsClient>> openTlsClient() {
  return openOpensslClient({ORVANTA_SSL_LIBRARY, ORVANTA_CRYPTO_LIBRARY, kLimit});
}

}  // namespace wire
