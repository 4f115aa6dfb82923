#define SECURITY_WIN32
#include <windows.h>

// These need windows.h first.
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/library.hpp"
#include "platform/platform.hpp"
#include "wire/tls/certificates_windows.hpp"
#include "wire/tls/tls.hpp"
#include "wire/tls/tls_alerts.hpp"
#include "wire/tls/tls_flight.hpp"

// TLS through Schannel (SSPI): TLS 1.2 by SCHANNEL_CRED, ALPN offering
// h2 and http/1.1, the certificate checked by our own code after the
// handshake (Schannel's own validation is switched off: wine does none).
namespace wire {
namespace {

// The most received bytes kept before they decrypt: one record after the
// handshake (header, 16 KiB of data, the most a cipher adds), and the
// server's handshake messages, certificate chain included, during it.
constexpr std::size_t kMaxRecord = 5 + 16384 + 2048;
constexpr std::size_t kMaxHandshakePending = 1 << 20;
constexpr unsigned char kAlertRecord = 0x15;
constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_MANUAL_CRED_VALIDATION;

failure tlsFailure(failureCause cause, SECURITY_STATUS status = SEC_E_OK) {
  return failureOf(cause, status != SEC_E_OK ? platform::systemErrorText(static_cast<int>(status)) : "");
}

// A wait of the handshake that ended at its own limit rather than at the
// request's deadline.
failure handshakeWait(failure f, const deadline& until) {
  if (f.Cause == failureCause::deadlinePassed && !(until && clock::now() >= *until)) {
    f.Cause = failureCause::handshakeTimeLimit;
  }
  return f;
}

// Schannel's credentials for client handshakes, shared by the client and
// every session it started, so that either may go first.
class credentials {
 public:
  credentials() = default;
  credentials(const credentials&) = delete;
  credentials& operator=(const credentials&) = delete;
  ~credentials() {
    if (Acquired) FreeCredentialsHandle(&Handle);
  }

  result<void> acquire() {
    SCHANNEL_CRED cred{};
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    cred.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    wchar_t package[] = UNISP_NAME_W;
    SECURITY_STATUS s = AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &cred,
                                                  nullptr, nullptr, &Handle, nullptr);
    if (s != SEC_E_OK) return std::unexpected(tlsFailure(failureCause::handshakeFailed, s));
    Acquired = true;
    return {};
  }
  CredHandle* handle() { return &Handle; }

 private:
  CredHandle Handle{};
  bool Acquired = false;
};

constexpr std::string_view kHttp2 = "h2";
constexpr std::string_view kHttp11 = "http/1.1";
// The same offer as the ALPN extension lists it, each protocol after its length.
constexpr std::string_view kAlpnList = "\x02h2\x08http/1.1";

// The ALPN offer: one list with "h2" and "http/1.1", in that order of
// preference, each with its length before it.
std::vector<unsigned char> alpnOffer() {
  std::vector<unsigned char> list;
  for (std::string_view protocol : {kHttp2, kHttp11}) {
    list.push_back(static_cast<unsigned char>(protocol.size()));
    list.insert(list.end(), protocol.begin(), protocol.end());
  }
  std::vector<unsigned char> out(sizeof(SEC_APPLICATION_PROTOCOLS) + sizeof(SEC_APPLICATION_PROTOCOL_LIST) +
                                 list.size());
  auto* protocols = reinterpret_cast<SEC_APPLICATION_PROTOCOLS*>(out.data());
  protocols->ProtocolListsSize =
      static_cast<unsigned long>(sizeof(SEC_APPLICATION_PROTOCOL_LIST) + list.size());
  SEC_APPLICATION_PROTOCOL_LIST& first = protocols->ProtocolLists[0];
  first.ProtoNegoExt = SecApplicationProtocolNegotiationExt_ALPN;
  first.ProtocolListSize = static_cast<unsigned short>(list.size());
  std::memcpy(first.ProtocolList, list.data(), list.size());
  return out;
}

class tlsChannel final : public channel {
 public:
  tlsChannel(std::unique_ptr<channel> inner, const wireHost& host, std::shared_ptr<credentials> creds)
      : Inner(std::move(inner)), Host(certificateHostOf(host)), Credentials(std::move(creds)) {}
  ~tlsChannel() override {
    if (HasContext) DeleteSecurityContext(&Context);
  }

  result<void> handshake(const deadline& until);
  // True when the server selected "h2" by ALPN.
  bool http2() const { return Http2; }
  result<void> sendAll(std::string_view data, const deadline& until) override;
  result<std::size_t> receive(char* buffer, std::size_t size, const deadline& until) override;
  const std::string& address() const override { return Inner->address(); }
  bool endConfirmed() const override { return !Unconfirmed; }

 private:
  result<void> readMore(const deadline& until, const deadline& limit);
  result<void> sendToken(SecBuffer& token, const deadline& until, const deadline& limit);
  result<void> step(bool first, SECURITY_STATUS& status, const deadline& until, const deadline& limit);
  result<void> settle();
  result<void> decryptPending(bool& progressed);

  std::unique_ptr<channel> Inner;
  certificateHost Host;  // the host the certificate must name
  std::shared_ptr<credentials> Credentials;
  CtxtHandle Context{};
  bool HasContext = false;
  std::string Incoming;            // received bytes not yet decrypted
  std::string Received;            // the first five bytes the server sent
  serverFlight Flight{kAlpnList};  // the server's answer to the hello
  std::string Plain;               // decrypted bytes not yet handed out
  SecPkgContext_StreamSizes Sizes{};
  bool Ended = false;
  bool Unconfirmed = false;  // ended by a close without close_notify
  bool Http2 = false;
};

// Reads more handshake bytes; a plain HTTP answer is told apart here.
result<void> tlsChannel::readMore(const deadline& until, const deadline& limit) {
  std::array<char, 16384> buffer;
  if (limit && clock::now() >= *limit)
    return std::unexpected(handshakeWait(tlsFailure(failureCause::deadlinePassed), until));
  auto n = Inner->receive(buffer.data(), buffer.size(), limit);
  if (!n) return std::unexpected(handshakeWait(n.error(), until));
  if (*n == 0) return std::unexpected(tlsFailure(failureCause::handshakeFailed, SEC_E_INCOMPLETE_MESSAGE));
  Incoming.append(buffer.data(), *n);
  Received.append(buffer.data(), std::min<std::size_t>(*n, 5 - std::min<std::size_t>(Received.size(), 5)));
  if (Received.starts_with("HTTP/")) return std::unexpected(tlsFailure(failureCause::plainHttpAnswer));
  const serverFlight::verdict v = Flight.take(std::string_view(buffer.data(), *n));
  // Bytes that begin like "HTTP/" wait for the rest of it.
  if (v == serverFlight::verdict::notTls && !std::string_view("HTTP/").starts_with(Received))
    return std::unexpected(failureOf(failureCause::handshakeFailed, kNotTls));
  if (v == serverFlight::verdict::certificateTooLarge)
    return std::unexpected(failureOf(failureCause::handshakeFailed, kCertificateTooLarge));
  // Wine's Schannel neither refuses such a protocol nor reports it.
  if (v == serverFlight::verdict::protocolNotOffered)
    return std::unexpected(failureOf(failureCause::handshakeFailed, kProtocolNotOffered));
  if (Incoming.size() > kMaxHandshakePending)
    return std::unexpected(tlsFailure(failureCause::handshakeFailed, SEC_E_BUFFER_TOO_SMALL));
  return {};
}

// Sends what Schannel made for the server within the handshake's limit.
result<void> tlsChannel::sendToken(SecBuffer& token, const deadline& until, const deadline& limit) {
  if (token.cbBuffer == 0 || token.pvBuffer == nullptr) return {};
  std::string_view bytes(static_cast<const char*>(token.pvBuffer), token.cbBuffer);
  auto sent = Inner->sendAll(bytes, limit);
  FreeContextBuffer(token.pvBuffer);
  token.pvBuffer = nullptr;
  if (!sent) return std::unexpected(handshakeWait(std::move(sent.error()), until));
  return {};
}

// One call of InitializeSecurityContextW with what has been received.
result<void> tlsChannel::step(bool first, SECURITY_STATUS& status, const deadline& until,
                              const deadline& limit) {
  std::vector<unsigned char> alpn = alpnOffer();
  std::array<SecBuffer, 2> in{};
  if (first) {
    in[0] = {static_cast<unsigned long>(alpn.size()), SECBUFFER_APPLICATION_PROTOCOLS, alpn.data()};
  } else {
    in[0] = {static_cast<unsigned long>(Incoming.size()), SECBUFFER_TOKEN, Incoming.data()};
    in[1] = {0, SECBUFFER_EMPTY, nullptr};
  }
  SecBufferDesc inDesc{SECBUFFER_VERSION, first ? 1UL : 2UL, in.data()};
  SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
  // SNI names a host by name; an address is not sent.
  std::wstring target(Host.Name.begin(), Host.Name.end());
  ULONG attributes = 0;
  status = InitializeSecurityContextW(Credentials->handle(), first ? nullptr : &Context,
                                      first && !Host.Address ? target.data() : nullptr, kContextFlags, 0, 0,
                                      &inDesc, 0, &Context, &outDesc, &attributes, nullptr);
  if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) HasContext = true;
  if (auto ok = sendToken(out, until, limit); !ok) return ok;
  if (status == SEC_E_INCOMPLETE_MESSAGE || first) return {};
  // What the call did not use belongs to the next message.
  if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0) {
    Incoming.erase(0, Incoming.size() - in[1].cbBuffer);
  } else {
    Incoming.clear();
  }
  return {};
}

result<void> tlsChannel::handshake(const deadline& until) {
  deadline limit = clock::now() + kHandshakeLimit;
  if (until && *until < *limit) limit = until;
  SECURITY_STATUS status = SEC_E_OK;
  if (auto ok = step(true, status, until, limit); !ok) return ok;
  while (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE) {
    if (status == SEC_E_INCOMPLETE_MESSAGE || Incoming.empty()) {
      if (auto ok = readMore(until, limit); !ok) return ok;
    }
    if (auto ok = step(false, status, until, limit); !ok) return ok;
  }
  if (status != SEC_E_OK) return std::unexpected(tlsFailure(failureCause::handshakeFailed, status));
  return settle();
}

// After the handshake: the server's certificate judged, the record sizes and
// the protocol the server selected read.
result<void> tlsChannel::settle() {
  PCCERT_CONTEXT leaf = nullptr;
  if (QueryContextAttributesW(&Context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf) != SEC_E_OK ||
      leaf == nullptr) {
    return std::unexpected(tlsFailure(failureCause::unknownAuthority));
  }
  std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> owned(
      leaf, &CertFreeCertificateContext);
  if (auto ok = checkServerCertificate(leaf, Host); !ok) return ok;
  SECURITY_STATUS s = QueryContextAttributesW(&Context, SECPKG_ATTR_STREAM_SIZES, &Sizes);
  if (s != SEC_E_OK) return std::unexpected(tlsFailure(failureCause::tlsFailure, s));
  // No answer on the protocol (an older system, a server without ALPN)
  // means HTTP/1.1.
  SecPkgContext_ApplicationProtocol selected{};
  if (QueryContextAttributesW(&Context, SECPKG_ATTR_APPLICATION_PROTOCOL, &selected) == SEC_E_OK &&
      selected.ProtoNegoStatus == SecApplicationProtocolNegotiationStatus_Success &&
      selected.ProtoNegoExt == SecApplicationProtocolNegotiationExt_ALPN) {
    const std::string_view protocol(reinterpret_cast<const char*>(selected.ProtocolId),
                                    selected.ProtocolIdSize);
    // A protocol the client did not offer is refused (RFC 7301, 3.2), in
    // OpenSSL's words for it.
    if (protocol != kHttp2 && protocol != kHttp11)
      return std::unexpected(failureOf(failureCause::handshakeFailed, kProtocolNotOffered));
    Http2 = protocol == kHttp2;
  }
  return {};
}

result<void> tlsChannel::sendAll(std::string_view data, const deadline& until) {
  std::string record;
  while (!data.empty()) {
    const std::size_t piece = std::min<std::size_t>(data.size(), Sizes.cbMaximumMessage);
    record.assign(Sizes.cbHeader, '\0');
    record.append(data.substr(0, piece));
    record.append(Sizes.cbTrailer, '\0');
    std::array<SecBuffer, 4> buffers{
        {{Sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
         {static_cast<unsigned long>(piece), SECBUFFER_DATA, record.data() + Sizes.cbHeader},
         {Sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + Sizes.cbHeader + piece},
         {0, SECBUFFER_EMPTY, nullptr}}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers.data()};
    SECURITY_STATUS s = EncryptMessage(&Context, 0, &desc, 0);
    if (s != SEC_E_OK) return std::unexpected(tlsFailure(failureCause::tlsFailure, s));
    const std::size_t total = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
    if (auto ok = Inner->sendAll(std::string_view(record.data(), total), until); !ok) return ok;
    data.remove_prefix(piece);
  }
  return {};
}

// The failure of a read that met the server's fatal alert. Schannel names
// the alert by an error code (its table of alerts and codes), one code for
// several alerts at times: where a code stands for one alert, that alert is
// named, else the code.
failure fatalAlert(SECURITY_STATUS status) {
  struct code {
    SECURITY_STATUS Status;
    int Alert;
  };
  constexpr std::array kCodes{
      code{SEC_E_INTERNAL_ERROR, 80},     code{SEC_E_CERT_EXPIRED, 45}, code{CRYPT_E_REVOKED, 44},
      code{SEC_E_UNTRUSTED_ROOT, 48},     code{SEC_E_LOGON_DENIED, 49}, code{SEC_E_UNSUPPORTED_FUNCTION, 70},
      code{SEC_E_ALGORITHM_MISMATCH, 71},
  };
  const auto* found = std::ranges::find(kCodes, status, &code::Status);
  if (found != kCodes.end()) return failureOf(failureCause::tlsFailure, fatalAlertWords(found->Alert));
  return failureOf(failureCause::tlsFailure,
                   "server sent fatal alert (" + platform::systemErrorText(static_cast<int>(status)) + ")");
}

// Decrypts the received record, if whole. close_notify ends the stream; a
// fatal alert fails the read; a server's request to negotiate again is
// declined by passing over it (RFC 5246, 7.4.1.1), as OpenSSL does.
result<void> tlsChannel::decryptPending(bool& progressed) {
  progressed = false;
  std::array<SecBuffer, 4> buffers{
      {{static_cast<unsigned long>(Incoming.size()), SECBUFFER_DATA, Incoming.data()},
       {0, SECBUFFER_EMPTY, nullptr},
       {0, SECBUFFER_EMPTY, nullptr},
       {0, SECBUFFER_EMPTY, nullptr}}};
  SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers.data()};
  const bool alert = static_cast<unsigned char>(Incoming[0]) == kAlertRecord;
  SECURITY_STATUS s = DecryptMessage(&Context, &desc, 0, nullptr);
  if (s == SEC_E_INCOMPLETE_MESSAGE) {
    if (Incoming.size() > kMaxRecord)
      return std::unexpected(tlsFailure(failureCause::tlsFailure, SEC_E_ILLEGAL_MESSAGE));
    return {};
  }
  progressed = true;
  if (s == SEC_I_CONTEXT_EXPIRED) {
    Ended = true;
    return {};
  }
  if (s != SEC_E_OK && s != SEC_I_RENEGOTIATE) {
    if (alert) return std::unexpected(fatalAlert(s));
    return std::unexpected(tlsFailure(failureCause::tlsFailure, s));
  }
  std::string extra;
  std::size_t data = 0;
  for (const auto& b : buffers) {
    if (b.BufferType == SECBUFFER_DATA) {
      Plain.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
      data += b.cbBuffer;
    }
    if (b.BufferType == SECBUFFER_EXTRA) extra.assign(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
  }
  Incoming = std::move(extra);
  // An alert that decrypts to no data and no error is close_notify as
  // wine's Schannel reports it (Windows' returns SEC_I_CONTEXT_EXPIRED).
  if (alert && data == 0 && s == SEC_E_OK) Ended = true;
  return {};
}

result<std::size_t> tlsChannel::receive(char* buffer, std::size_t size, const deadline& until) {
  while (Plain.empty() && !Ended) {
    if (until && clock::now() >= *until) return std::unexpected(tlsFailure(failureCause::deadlinePassed));
    if (!Incoming.empty()) {
      bool progressed = false;
      if (auto ok = decryptPending(progressed); !ok) return std::unexpected(ok.error());
      if (progressed) continue;
    }
    std::array<char, 16384> chunk;
    auto n = Inner->receive(chunk.data(), chunk.size(), until);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) {
      Ended = true;
      Unconfirmed = true;
      break;
    }
    Incoming.append(chunk.data(), *n);
  }
  const std::size_t taken = std::min(size, Plain.size());
  std::memcpy(buffer, Plain.data(), taken);
  Plain.erase(0, taken);
  return taken;
}

// The client: Schannel's credentials, acquired once for all its sessions.
class schannelClient final : public tlsClient {
 public:
  explicit schannelClient(std::shared_ptr<credentials> creds) : Credentials(std::move(creds)) {}

  result<connection> start(std::unique_ptr<channel> inner, const wireHost& host,
                           const deadline& until) override {
    auto tls = std::make_unique<tlsChannel>(std::move(inner), host, Credentials);
    if (auto shaken = tls->handshake(until); !shaken) {
      if (shaken.error().Address.empty()) shaken.error().Address = tls->address();
      return std::unexpected(std::move(shaken.error()));
    }
    const bool http2 = tls->http2();
    return connection{std::move(tls), http2};
  }

 private:
  std::shared_ptr<credentials> Credentials;
};

}  // namespace

result<std::unique_ptr<tlsClient>> openTlsClient() {
  if (auto loaded = platform::loadDelayedLibraries(); !loaded) {
    return std::unexpected(failureOf(failureCause::libraryUnavailable, loaded.error().message()));
  }
  auto creds = std::make_shared<credentials>();
  if (auto ok = creds->acquire(); !ok) return std::unexpected(ok.error());
  return std::make_unique<schannelClient>(std::move(creds));
}

}  // namespace wire
