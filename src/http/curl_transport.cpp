// The transport on libcurl: the options a request is carried with, and the
// translation of libcurl's results into the causes of the transport
// boundary. libcurl and its TLS library are loaded when the first request is
// sent (curl_library.cpp); the trust store is set up in curl_trust_store.cpp
// and response heads are read by head_lines.cpp.
//
// Limits of this transport: Debian's libcurl refuses response heads over
// 300 KiB in total or with a line over 100 KiB ("too large response
// headers"), and the connect and handshake limits are checked from its
// progress callback, which runs at least once a second, so they may be
// overrun by up to a second.

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "http/curl_library.hpp"
#include "http/curl_trust_store.hpp"
#include "http/head_lines.hpp"
#include "http/transport.hpp"
#include "platform/platform.hpp"

namespace http {
namespace {

constexpr auto kConnectLimit = std::chrono::seconds(30);
constexpr auto kHandshakeLimit = std::chrono::seconds(10);
constexpr long kKeepAliveSeconds = 30;

// State of one transfer, shared with libcurl's callbacks.
struct transferState {
  const curlLibrary* Lib = nullptr;
  CURL* Easy = nullptr;
  responseSink* Sink = nullptr;
  headLines Head;
  bool DropBody = false;
  bool SinkFailed = false;
  clock::time_point Started;
  std::optional<clock::time_point> HandshakeStarted;
  bool PlainHttpAnswer = false;
  bool HandshakeTimedOut = false;
  bool ConnectTimedOut = false;
  std::array<char, CURL_ERROR_SIZE> ErrorText{};
};

// Called once per header line, status line and blank line included.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<transferState*>(user);
  std::string_view line(data, size * count);
  switch (state->Head.take(line)) {
    case headLines::step::more:
      return line.size();
    case headLines::step::refused:
      return 0;
    case headLines::step::complete:
      break;
  }
  if (!state->Sink->onHead(state->Head.status(), state->Head.headers())) {
    state->DropBody = true;
    return 0;
  }
  return line.size();
}

size_t onBodyBytes(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<transferState*>(user);
  if (state->DropBody) return 0;
  if (!state->Sink->onBody(std::string_view(data, size * count))) {
    state->SinkFailed = true;
    return 0;
  }
  return size * count;
}

// Runs when a TLS connection is being set up: installs the trust store and
// the record watcher, and starts the handshake clock.
CURLcode onTlsContext(CURL*, void* sslContext, void* user) {
  auto* state = static_cast<transferState*>(user);
  auto* ctx = static_cast<SSL_CTX*>(sslContext);
  if (!loadTrustStore(state->Lib->Tls, ctx)) return CURLE_SSL_CACERT_BADFILE;
  watchForPlainHttp(state->Lib->Tls, ctx, &state->PlainHttpAnswer);
  state->HandshakeStarted = clock::now();
  return CURLE_OK;
}

// Keeps the connect and handshake limits, which libcurl's own connect
// timeout would lump together.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* state = static_cast<transferState*>(user);
  auto now = clock::now();
  curl_off_t connected = 0;
  curl_off_t secured = 0;
  state->Lib->Curl.EasyGetinfo(state->Easy, CURLINFO_CONNECT_TIME_T, &connected);
  state->Lib->Curl.EasyGetinfo(state->Easy, CURLINFO_APPCONNECT_TIME_T, &secured);
  if (connected == 0 && !state->HandshakeStarted && now - state->Started > kConnectLimit) {
    state->ConnectTimedOut = true;
    return 1;
  }
  if (state->HandshakeStarted && secured == 0 && now - *state->HandshakeStarted > kHandshakeLimit) {
    state->HandshakeTimedOut = true;
    return 1;
  }
  return 0;
}

// libcurl's results as causes; the few that depend on more than the code
// are settled by causeOf.
struct resultCause {
  CURLcode Code;
  failureCause Cause;
};

constexpr std::array kResultCauses{
    resultCause{CURLE_UNSUPPORTED_PROTOCOL, failureCause::malformedResponse},
    resultCause{CURLE_COULDNT_RESOLVE_PROXY, failureCause::proxyFailure},
    resultCause{CURLE_COULDNT_RESOLVE_HOST, failureCause::nameNotFound},
    resultCause{CURLE_COULDNT_CONNECT, failureCause::connectFailed},
    resultCause{CURLE_WEIRD_SERVER_REPLY, failureCause::malformedResponse},
    resultCause{CURLE_HTTP2, failureCause::http2Failure},
    resultCause{CURLE_PARTIAL_FILE, failureCause::bodyCutShort},
    resultCause{CURLE_OUT_OF_MEMORY, failureCause::outOfMemory},
    resultCause{CURLE_OPERATION_TIMEDOUT, failureCause::connectTimeLimit},
    resultCause{CURLE_SSL_CONNECT_ERROR, failureCause::handshakeFailed},
    resultCause{CURLE_ABORTED_BY_CALLBACK, failureCause::connectTimeLimit},
    resultCause{CURLE_GOT_NOTHING, failureCause::nothingReceived},
    resultCause{CURLE_SSL_ENGINE_NOTFOUND, failureCause::tlsFailure},
    resultCause{CURLE_SSL_ENGINE_SETFAILED, failureCause::tlsFailure},
    resultCause{CURLE_SEND_ERROR, failureCause::sendFailed},
    resultCause{CURLE_RECV_ERROR, failureCause::receiveFailed},
    resultCause{CURLE_SSL_CERTPROBLEM, failureCause::tlsFailure},
    resultCause{CURLE_SSL_CIPHER, failureCause::tlsFailure},
    resultCause{CURLE_PEER_FAILED_VERIFICATION, failureCause::certificateRejected},
    resultCause{CURLE_SSL_CACERT_BADFILE, failureCause::trustStoreUnreadable},
    resultCause{CURLE_SSL_SHUTDOWN_FAILED, failureCause::tlsFailure},
    resultCause{CURLE_SSL_CRL_BADFILE, failureCause::tlsFailure},
    resultCause{CURLE_SSL_ISSUER_ERROR, failureCause::tlsFailure},
    resultCause{CURLE_SSL_INVALIDCERTSTATUS, failureCause::tlsFailure},
    resultCause{CURLE_HTTP2_STREAM, failureCause::http2StreamFailure},
    resultCause{CURLE_PROXY, failureCause::proxyFailure},
    resultCause{CURLE_SSL_CLIENTCERT, failureCause::tlsFailure},
};

// The verifier's result for a chain that did not verify.
failureCause certificateCause(long verifyResult, std::string_view detail) {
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
      // libcurl checks the name itself after the chain verified, and then
      // leaves no verification result, only its own text.
      if (detail.find("target host name") != std::string_view::npos)
        return failureCause::certificateNameMismatch;
      return failureCause::certificateRejected;
  }
}

// What a transfer's facts say beyond libcurl's result code.
struct transferFacts {
  CURLcode Code = CURLE_OK;
  long OsError = 0;       // errno of the last network call, 0 when none
  long VerifyResult = 0;  // the certificate verifier's result, 0 when none
  bool DeadlinePassed = false;
  bool InHead = false;  // a final response's head had begun to arrive
};

failureCause causeOf(const transferFacts& t, const transferState& state, const failure& f) {
  if (t.Code == CURLE_OPERATION_TIMEDOUT && t.DeadlinePassed) return failureCause::deadlinePassed;
  if (state.HandshakeTimedOut) return failureCause::handshakeTimeLimit;
  // libcurl refuses a header line over its line limit as if memory had run
  // out; within a head that is what it means.
  if (t.Code == CURLE_OUT_OF_MEMORY && t.InHead) return failureCause::responseHeadTooLarge;
  if (t.Code == CURLE_SSL_CONNECT_ERROR && state.PlainHttpAnswer) return failureCause::plainHttpAnswer;
  if (t.Code == CURLE_PEER_FAILED_VERIFICATION) return certificateCause(t.VerifyResult, f.Detail);
  // A proxy that refuses the tunnel has answered; there is no read failure.
  if (f.ViaProxy && f.Detail.starts_with("CONNECT tunnel failed")) return failureCause::tunnelRefused;
  if (t.Code == CURLE_COULDNT_CONNECT && t.OsError == ECONNREFUSED) return failureCause::connectRefused;
  if (t.Code == CURLE_RECV_ERROR && t.OsError == ECONNRESET) return failureCause::connectionReset;
  const auto* row = std::ranges::find(kResultCauses, t.Code, &resultCause::Code);
  return row == kResultCauses.end() ? failureCause::transportFailure : row->Cause;
}

// The address named in messages: the peer actually tried when known.
std::string peerAddress(const curlFunctions& curl, CURL* easy, const wireRequest& request) {
  char* ip = nullptr;
  long port = 0;
  curl.EasyGetinfo(easy, CURLINFO_PRIMARY_IP, &ip);
  curl.EasyGetinfo(easy, CURLINFO_PRIMARY_PORT, &port);
  if (ip == nullptr || *ip == '\0' || port == 0) {
    if (!request.ProxyAddress.empty()) return request.ProxyAddress;
    return request.ConnectHost + ":" + request.ConnectPort;
  }
  std::string address = ip;
  if (address.find(':') != std::string::npos) address = "[" + address + "]";
  return address + ":" + std::to_string(port);
}

// The failure of a transfer that libcurl ended with `code`.
failure failureOf(CURLcode code, const transferState& state, const wireRequest& request) {
  const curlLibrary& lib = *state.Lib;
  transferFacts t;
  t.Code = code;
  lib.Curl.EasyGetinfo(state.Easy, CURLINFO_OS_ERRNO, &t.OsError);
  lib.Curl.EasyGetinfo(state.Easy, CURLINFO_SSL_VERIFYRESULT, &t.VerifyResult);
  t.DeadlinePassed = request.Deadline && clock::now() >= *request.Deadline;
  t.InHead = state.Head.status() != 0 && !state.Head.complete();
  failure f;
  f.Address = peerAddress(lib.Curl, state.Easy, request);
  f.ViaProxy = !request.Proxy.empty();
  f.Detail = state.ErrorText[0] != '\0' ? state.ErrorText.data() : lib.Curl.EasyStrerror(code);
  if (t.OsError != 0) f.SystemText = platform::systemErrorText(static_cast<int>(t.OsError));
  f.Cause = causeOf(t, state, f);
  if (f.Cause == failureCause::certificateRejected) f.Detail = lib.Tls.VerifyErrorText(t.VerifyResult);
  // libcurl refuses some Content-Length values itself before the head is
  // complete; the words are those of the client's own check.
  if (code == CURLE_WEIRD_SERVER_REPLY && f.Detail.starts_with("Invalid Content-Length")) {
    f.Detail = "invalid Content-Length";
  }
  return f;
}

// A failure that needs no more than its cause and words.
failure plainFailure(failureCause cause, std::string detail = "") {
  failure f;
  f.Cause = cause;
  f.Detail = std::move(detail);
  return f;
}

wireOutcome outcomeOf(CURLcode code, const transferState& state, const wireRequest& request) {
  const bool headDone = state.Head.complete();
  if (code == CURLE_WRITE_ERROR && state.Head.problem()) {
    return {wirePhase::beforeHead, plainFailure(failureCause::malformedResponse, *state.Head.problem())};
  }
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && state.DropBody)) {
    if (headDone) return {};
    return {wirePhase::beforeHead, plainFailure(failureCause::malformedResponse, "no response head")};
  }
  wirePhase phase = headDone ? wirePhase::inBody : wirePhase::beforeHead;
  if (code == CURLE_WRITE_ERROR && state.SinkFailed)
    return {phase, plainFailure(failureCause::stoppedBySink)};
  return {phase, failureOf(code, state, request)};
}

struct slistDeleter {
  const curlFunctions* Curl;
  void operator()(curl_slist* list) const { Curl->SlistFreeAll(list); }
};
using slistPtr = std::unique_ptr<curl_slist, slistDeleter>;

// Builds a header list for libcurl. An empty "Name:" entry tells it to
// leave out a header it would otherwise add on its own.
slistPtr headerSlist(const curlFunctions& curl, const headerList& headers,
                     std::initializer_list<const char*> suppressed) {
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) {
    curl_slist* next = curl.SlistAppend(list, line.c_str());
    if (next != nullptr) list = next;
  };
  for (const header& h : headers) add(h.Name + ": " + h.Value);
  for (const char* name : suppressed) add(std::string(name) + ":");
  return slistPtr(list, slistDeleter{&curl});
}

// The options every request gets, whatever it carries.
void setCommonOptions(const curlFunctions& curl, CURL* easy, transferState& state) {
  curl.EasySetopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.EasySetopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl.EasySetopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl.EasySetopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  curl.EasySetopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  // Redirects, decoding and proxy choice are the client's; libcurl must not
  // repeat them on its own.
  curl.EasySetopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl.EasySetopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl.EasySetopt(easy, CURLOPT_NOPROXY, "");
  curl.EasySetopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl.EasySetopt(easy, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  curl.EasySetopt(easy, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl.EasySetopt(easy, CURLOPT_HEADERDATA, &state);
  curl.EasySetopt(easy, CURLOPT_WRITEFUNCTION, onBodyBytes);
  curl.EasySetopt(easy, CURLOPT_WRITEDATA, &state);
  curl.EasySetopt(easy, CURLOPT_ERRORBUFFER, state.ErrorText.data());
}

void setTlsOptions(const curlFunctions& curl, CURL* easy, transferState& state) {
  curl.EasySetopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // The upper bound sits in the high 16 bits (the library's own macro for
  // it trips the conversion warning).
  const long tlsVersions = long{CURL_SSLVERSION_TLSv1_2} | (long{CURL_SSLVERSION_TLSv1_3} << 16);
  curl.EasySetopt(easy, CURLOPT_SSLVERSION, tlsVersions);
  curl.EasySetopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.EasySetopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // The trust store is installed in the context callback instead.
  curl.EasySetopt(easy, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl.EasySetopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl.EasySetopt(easy, CURLOPT_SSL_CTX_FUNCTION, onTlsContext);
  curl.EasySetopt(easy, CURLOPT_SSL_CTX_DATA, &state);
  curl.EasySetopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl.EasySetopt(easy, CURLOPT_XFERINFODATA, &state);
  curl.EasySetopt(easy, CURLOPT_NOPROGRESS, 0L);
  // The handshake has its own limit, kept by onProgress; the connect
  // timeout here only has to leave room for it.
  curl.EasySetopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                  static_cast<long>(std::chrono::milliseconds(kConnectLimit + kHandshakeLimit).count()));
}

// The method and body. The body is handed over whole, with its size, so
// that it is never sent in chunks; an empty body must still not be read
// from elsewhere.
void setMethodAndBody(const curlFunctions& curl, CURL* easy, const wireRequest& request) {
  if (request.Body) {
    curl.EasySetopt(easy, CURLOPT_POST, 1L);
    curl.EasySetopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body->size()));
    curl.EasySetopt(easy, CURLOPT_POSTFIELDS, request.Body->empty() ? "" : request.Body->data());
  } else {
    curl.EasySetopt(easy, CURLOPT_HTTPGET, 1L);
  }
  if ((request.Method != "POST" || !request.Body) && (request.Method != "GET" || request.Body)) {
    curl.EasySetopt(easy, CURLOPT_CUSTOMREQUEST, request.Method.c_str());
  }
}

// The overall limit of one transfer, from the client's deadline; false when
// the deadline has already passed.
bool setDeadline(const curlFunctions& curl, CURL* easy, const wireRequest& request, clock::time_point now) {
  if (!request.Deadline) return true;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*request.Deadline - now);
  if (left.count() <= 0) return false;
  // libcurl measures on a clock of its own and rounds to whole
  // milliseconds, so its timer may fire a little before the deadline; the
  // margin makes sure the deadline has passed when it does, which is what
  // the messages are decided by.
  auto margin = left / 1000 + std::chrono::milliseconds(2);
  curl.EasySetopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>((left + margin).count()));
  return true;
}

// One easy handle for the hops of one client call, so that an open
// connection can serve the next hop.
class curlTransport final : public transport {
 public:
  curlTransport(curlLibrary library, CURL* easy) : Lib(library), Easy(easy, easyDeleter{&Lib.Curl}) {}
  curlTransport(const curlTransport&) = delete;
  curlTransport& operator=(const curlTransport&) = delete;
  ~curlTransport() override = default;

  wireOutcome perform(const wireRequest& request, responseSink& sink) override;

 private:
  struct easyDeleter {
    const curlFunctions* Curl;
    void operator()(CURL* easy) const { Curl->EasyCleanup(easy); }
  };
  curlLibrary Lib;
  // Declared before the handle, so that it outlives it: connections kept
  // open between hops still point their TLS callbacks at it.
  transferState State;
  std::unique_ptr<CURL, easyDeleter> Easy;
};

wireOutcome curlTransport::perform(const wireRequest& request, responseSink& sink) {
  const curlFunctions& curl = Lib.Curl;
  CURL* easy = Easy.get();
  // A reset keeps the open connection for the next hop but forgets options.
  curl.EasyReset(easy);
  State = transferState{};
  State.Lib = &Lib;
  State.Easy = easy;
  State.Sink = &sink;
  State.Started = clock::now();
  if (!setDeadline(curl, easy, request, State.Started)) {
    return {wirePhase::beforeHead, plainFailure(failureCause::deadlinePassed)};
  }
  setCommonOptions(curl, easy, State);
  std::string url =
      (request.Tls ? "https://" : "http://") + request.ConnectHost + ":" + request.ConnectPort + "/";
  curl.EasySetopt(easy, CURLOPT_URL, url.c_str());
  curl.EasySetopt(easy, CURLOPT_REQUEST_TARGET, request.Target.c_str());
  curl.EasySetopt(easy, CURLOPT_PROXY, request.Proxy.c_str());
  if (request.Tls) {
    setTlsOptions(curl, easy, State);
  } else {
    curl.EasySetopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl.EasySetopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                    static_cast<long>(std::chrono::milliseconds(kConnectLimit).count()));
  }
  // libcurl would add Accept, Expect and Proxy-Connection of its own.
  slistPtr headers = headerSlist(curl, request.Headers, {"Accept", "Expect", "Proxy-Connection"});
  slistPtr proxyHeaders = headerSlist(curl, request.ProxyHeaders, {"Proxy-Connection"});
  curl.EasySetopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl.EasySetopt(easy, CURLOPT_PROXYHEADER, proxyHeaders.get());
  setMethodAndBody(curl, easy, request);
  return outcomeOf(curl.EasyPerform(easy), State, request);
}

}  // namespace

text::result<std::unique_ptr<transport>> openTransport() {
  auto library = loadCurlLibrary();
  if (!library) return std::unexpected(library.error());
  CURL* easy = library->Curl.EasyInit();
  if (easy == nullptr) return text::fail("transport failure: cannot set up the HTTP transport");
  return std::make_unique<curlTransport>(*library, easy);
}

}  // namespace http
