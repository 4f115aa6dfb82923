#include "api/curl_transport.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/platform.hpp"

namespace api {
namespace {

constexpr auto kConnectLimit = std::chrono::seconds(30);
constexpr auto kHandshakeLimit = std::chrono::seconds(10);
constexpr long kKeepAliveSeconds = 30;
constexpr std::string_view kInvalidContentLength = "malformed HTTP response: invalid Content-Length";

struct slistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using slistPtr = std::unique_ptr<curl_slist, slistDeleter>;

// Builds a header list for the transport. An empty "Name:" entry tells it to
// leave out a header it would otherwise add on its own.
slistPtr headerSlist(const headerList& headers, std::initializer_list<const char*> suppressed) {
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next != nullptr) list = next;
  };
  for (const header& h : headers) add(h.Name + ": " + h.Value);
  for (const char* name : suppressed) add(std::string(name) + ":");
  return slistPtr(list);
}

// The transport's texts start with a capital and may end with a full stop;
// inside a longer message they read better without either. Acronyms stay.
std::string lowerFirst(std::string text) {
  std::string_view first = std::string_view(text).substr(0, text.find_first_of(" :"));
  bool acronym = std::ranges::any_of(first.substr(std::min<std::size_t>(1, first.size())),
                                     [](char c) { return c >= 'A' && c <= 'Z'; });
  if (!acronym && !text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return text;
}

// State of one transfer, shared with the transport's callbacks.
struct transferState {
  CURL* Easy = nullptr;
  responseSink* Sink = nullptr;
  int Status = 0;
  headerList Headers;
  bool HeadDone = false;
  bool DropBody = false;
  std::optional<std::string> HeadError;  // the final head was refused
  std::optional<text::error> SinkError;
  clock::time_point Started;
  std::optional<clock::time_point> HandshakeStarted;
  bool PlainHttpAnswer = false;
  bool HandshakeTimedOut = false;
  bool ConnectTimedOut = false;
  std::array<char, CURL_ERROR_SIZE> ErrorText{};
};

// Reads "HTTP/x[.y] nnn ..." and returns nnn, or 0 when the line is no status line.
int statusOf(std::string_view line) {
  std::size_t space = line.find(' ');
  if (!line.starts_with("HTTP/") || space == std::string_view::npos || line.size() < space + 4) return 0;
  int code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, {}, lower, lower);
}

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Called once per header line, status line and blank line included. Every
// status line starts a new block, so interim 1xx heads are forgotten when the
// next one arrives.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<transferState*>(user);
  std::string_view line(data, size * count);
  if (state->HeadDone) return line.size();  // trailers: not used
  if (int status = statusOf(line); status != 0) {
    state->Status = status;
    state->Headers.clear();
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    bool interim = state->Status >= 100 && state->Status <= 199 && state->Status != 101;
    if (interim || state->Status == 0) return line.size();
    // A head whose body length is ambiguous is refused before anything is
    // made of it; the transport would settle on one of the lengths.
    state->HeadError = contentLengthProblem(state->Headers);
    if (state->HeadError) return 0;
    state->HeadDone = true;
    if (!state->Sink->onHead(state->Status, state->Headers)) {
      state->DropBody = true;
      return 0;
    }
    return line.size();
  }
  if ((line.front() == ' ' || line.front() == '\t') && !state->Headers.empty()) {
    state->Headers.back().Value.append(" ").append(trimOWS(line));
    return line.size();
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  state->Headers.push_back(
      {std::string(line.substr(0, colon)), std::string(trimOWS(line.substr(colon + 1)))});
  return line.size();
}

size_t onBodyBytes(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<transferState*>(user);
  if (state->DropBody) return 0;
  if (auto s = state->Sink->onBody(std::string_view(data, size * count)); !s) {
    state->SinkError = s.error();
    return 0;
  }
  return size * count;
}

// Sees every TLS record header that arrives. A plain HTTP server answering
// the client's hello sends text that begins "HTTP/" where a record should be.
void onTlsMessage(int writing, int, int contentType, const void* buf, size_t len, SSL*, void* arg) {
  if (writing != 0 || contentType != SSL3_RT_HEADER || len < 5) return;
  if (std::memcmp(buf, "HTTP/", 5) == 0) static_cast<transferState*>(arg)->PlainHttpAnswer = true;
}

// Installs the trust store: SSL_CERT_FILE and SSL_CERT_DIR as the usual way
// of pointing a program at other certificates, else the system's store.
// Where the TLS library would load its default bundle file (SSL_CERT_FILE
// unset), the system's hashed directory is used instead: it holds the same
// certificates, and looking up the few that a chain needs costs far less
// than parsing the whole bundle on every run.
bool loadTrustStore(SSL_CTX* ctx) {
  const std::string file = platform::getEnv("SSL_CERT_FILE");
  const std::string dir = platform::getEnv("SSL_CERT_DIR");
  const std::string systemDir = X509_get_default_cert_dir();
  std::string dirs = dir.empty() ? systemDir : dir;
  if (!dir.empty() && file.empty()) dirs += ":" + systemDir;
  return SSL_CTX_load_verify_locations(ctx, file.empty() ? nullptr : file.c_str(), dirs.c_str()) == 1;
}

// Runs when a TLS connection is being set up: installs the trust store and
// the record watcher, and starts the handshake clock.
CURLcode onTlsContext(CURL*, void* sslContext, void* user) {
  auto* state = static_cast<transferState*>(user);
  auto* ctx = static_cast<SSL_CTX*>(sslContext);
  if (!loadTrustStore(ctx)) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_msg_callback(ctx, onTlsMessage);
  SSL_CTX_set_msg_callback_arg(ctx, state);
  state->HandshakeStarted = clock::now();
  return CURLE_OK;
}

// Keeps the connect and handshake limits, which the transport's own
// connect timeout would lump together.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* state = static_cast<transferState*>(user);
  auto now = clock::now();
  curl_off_t connected = 0;
  curl_off_t secured = 0;
  curl_easy_getinfo(state->Easy, CURLINFO_CONNECT_TIME_T, &connected);
  curl_easy_getinfo(state->Easy, CURLINFO_APPCONNECT_TIME_T, &secured);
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

}  // namespace

namespace {

// How a cause is worded; the words may hold {addr}, {os} and {detail}.
struct resultWords {
  CURLcode Code;
  std::string_view Words;
};

// Every transport result the client words itself. Results not listed here
// read "transport failure: " and the transport's own text. A few results
// depend on facts beyond the code; describeTransferFailure settles those.
constexpr std::array kResultTable{
    resultWords{CURLE_UNSUPPORTED_PROTOCOL, "malformed HTTP response: {detail}"},
    resultWords{CURLE_COULDNT_RESOLVE_PROXY, "proxy: {detail}"},
    resultWords{CURLE_COULDNT_RESOLVE_HOST, "lookup {host}: host name not found"},
    resultWords{CURLE_COULDNT_CONNECT, "connect to {addr}: {os}"},
    resultWords{CURLE_WEIRD_SERVER_REPLY, "malformed HTTP response: {detail}"},
    resultWords{CURLE_HTTP2, "http2: {detail}"},
    resultWords{CURLE_PARTIAL_FILE, "unexpected EOF"},
    resultWords{CURLE_OUT_OF_MEMORY, "out of memory"},
    resultWords{CURLE_OPERATION_TIMEDOUT, "connect to {addr}: time limit for connecting exceeded"},
    resultWords{CURLE_SSL_CONNECT_ERROR, "tls: handshake failed: {detail}"},
    resultWords{CURLE_ABORTED_BY_CALLBACK, "connect to {addr}: time limit for connecting exceeded"},
    resultWords{CURLE_GOT_NOTHING, "server closed the connection without sending a response"},
    resultWords{CURLE_SSL_ENGINE_NOTFOUND, "tls: {detail}"},
    resultWords{CURLE_SSL_ENGINE_SETFAILED, "tls: {detail}"},
    resultWords{CURLE_SEND_ERROR, "write to {addr}: {os}"},
    resultWords{CURLE_RECV_ERROR, "read from {addr}: {os}"},
    resultWords{CURLE_SSL_CERTPROBLEM, "tls: {detail}"},
    resultWords{CURLE_SSL_CIPHER, "tls: {detail}"},
    resultWords{CURLE_PEER_FAILED_VERIFICATION, "tls: failed to verify certificate: {detail}"},
    resultWords{CURLE_SSL_CACERT_BADFILE, "tls: cannot load the trusted certificates"},
    resultWords{CURLE_SSL_SHUTDOWN_FAILED, "tls: {detail}"},
    resultWords{CURLE_SSL_CRL_BADFILE, "tls: {detail}"},
    resultWords{CURLE_SSL_ISSUER_ERROR, "tls: {detail}"},
    resultWords{CURLE_SSL_INVALIDCERTSTATUS, "tls: {detail}"},
    resultWords{CURLE_HTTP2_STREAM, "http2: stream error: {detail}"},
    resultWords{CURLE_PROXY, "proxy: {detail}"},
    resultWords{CURLE_SSL_CLIENTCERT, "tls: {detail}"},
};

bool unknownIssuer(long verifyResult) {
  switch (verifyResult) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return true;
    default:
      return false;
  }
}

// The special cases that the code alone does not settle.
std::optional<std::string> settledByFacts(const transferFacts& f) {
  if (f.Code == CURLE_OPERATION_TIMEDOUT && f.DeadlinePassed) return "context deadline exceeded";
  if (f.HandshakeTimedOut) return "tls: handshake time limit exceeded";
  // The transport refuses some Content-Length values itself before the head
  // is complete; the words are those of the client's own check.
  if (f.Code == CURLE_WEIRD_SERVER_REPLY && f.Detail.starts_with("Invalid Content-Length")) {
    return std::string(kInvalidContentLength);
  }
  // The transport refuses a header line over its line limit as if memory
  // had run out; within a head that is what it means.
  if (f.Code == CURLE_OUT_OF_MEMORY && f.InHead)
    return "read from " + f.Address + ": too large response headers";
  if (f.Code == CURLE_SSL_CONNECT_ERROR && f.PlainHttpAnswer) {
    return "http: server gave HTTP response to HTTPS client";
  }
  if (f.Code == CURLE_PEER_FAILED_VERIFICATION) {
    const std::string prefix = "tls: failed to verify certificate: x509: ";
    if (unknownIssuer(f.VerifyResult)) return prefix + "certificate signed by unknown authority";
    if (f.VerifyResult == X509_V_ERR_CERT_HAS_EXPIRED) return prefix + "certificate has expired";
    if (f.VerifyResult == X509_V_ERR_CERT_NOT_YET_VALID) return prefix + "certificate is not yet valid";
    // The transport checks the name itself after the chain verified, and
    // then leaves no specific verification result, only its own text.
    if (f.VerifyResult == X509_V_ERR_HOSTNAME_MISMATCH || f.VerifyResult == X509_V_ERR_IP_ADDRESS_MISMATCH ||
        f.Detail.find("target host name") != std::string::npos) {
      return prefix + "certificate is not valid for this host name";
    }
    return prefix + lowerFirst(X509_verify_cert_error_string(f.VerifyResult));
  }
  return std::nullopt;
}

void replaceAll(std::string& text, std::string_view key, std::string_view value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
}

// One element of a Content-Length list as a length: decimal digits only,
// leading zeros allowed, at most the largest signed 64-bit value.
std::optional<std::int64_t> lengthValue(std::string_view text) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value > (kMax - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::optional<std::string> contentLengthProblem(const headerList& headers) {
  std::optional<std::int64_t> first;
  for (const header& h : headers) {
    if (!equalsIgnoringCase(h.Name, "Content-Length")) continue;
    std::string_view rest = h.Value;
    for (;;) {
      std::size_t comma = rest.find(',');
      auto value = lengthValue(trimOWS(rest.substr(0, comma)));
      if (!value) return std::string(kInvalidContentLength);
      if (first && *value != *first) {
        return "malformed HTTP response: conflicting Content-Length values " + std::to_string(*first) +
               " and " + std::to_string(*value);
      }
      first = value;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return std::nullopt;
}

std::string describeTransferFailure(const transferFacts& f) {
  if (auto settled = settledByFacts(f)) return *settled;
  // Through a proxy the only connection made is the one to the proxy, so a
  // failure to connect is the proxy's, and the message says so.
  bool connectFailure = f.Code == CURLE_COULDNT_CONNECT || f.Code == CURLE_OPERATION_TIMEDOUT ||
                        (f.Code == CURLE_ABORTED_BY_CALLBACK && f.ConnectTimedOut);
  std::string_view prefix = f.ViaProxy && connectFailure ? "proxy: " : "";
  // A proxy that refuses the tunnel has answered; there is no read failure.
  if (f.ViaProxy && f.Detail.starts_with("CONNECT tunnel failed")) return "proxy: " + lowerFirst(f.Detail);
  std::string detail =
      lowerFirst(f.Detail.empty() ? curl_easy_strerror(static_cast<CURLcode>(f.Code)) : f.Detail);
  auto row =
      std::ranges::find(kResultTable, f.Code, [](const resultWords& r) { return static_cast<int>(r.Code); });
  std::string words = row == kResultTable.end() ? "transport failure: {detail}" : std::string(row->Words);
  std::string host = f.Address.substr(0, f.Address.rfind(':'));
  replaceAll(words, "{os}",
             f.OsError != 0 ? lowerFirst(platform::systemErrorText(static_cast<int>(f.OsError)))
                            : std::string_view(detail));
  replaceAll(words, "{addr}", f.Address);
  replaceAll(words, "{host}", host);
  replaceAll(words, "{detail}", detail);
  return std::string(prefix) + words;
}

struct curlTransport::handle {
  struct easyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
  };
  // Declared first, so that it outlives the transport handle: connections
  // kept open between hops still point their TLS callbacks at it.
  transferState State;
  std::unique_ptr<CURL, easyDeleter> Easy;
};

void curlTransport::handleDeleter::operator()(handle* h) const { delete h; }

curlTransport::curlTransport(std::unique_ptr<handle, handleDeleter> h) : Handle(std::move(h)) {}
curlTransport::curlTransport(curlTransport&&) noexcept = default;
curlTransport& curlTransport::operator=(curlTransport&&) noexcept = default;
curlTransport::~curlTransport() = default;

text::result<curlTransport> curlTransport::create() {
  std::unique_ptr<handle, handleDeleter> h(new handle);
  h->Easy.reset(curl_easy_init());
  if (!h->Easy) return text::fail("transport failure: cannot set up the HTTP transport");
  return curlTransport(std::move(h));
}

namespace {

// The options every request gets, whatever it carries.
void setCommonOptions(CURL* easy, transferState& state) {
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  // Redirects, decoding and proxy choice are the client's; the transport
  // must not repeat them on its own.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBodyBytes);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state.ErrorText.data());
}

void setTlsOptions(CURL* easy, transferState& state) {
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // The upper bound sits in the high 16 bits (the library's own macro for
  // it trips the conversion warning).
  const long tlsVersions = long{CURL_SSLVERSION_TLSv1_2} | (long{CURL_SSLVERSION_TLSv1_3} << 16);
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, tlsVersions);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // The trust store is installed in the context callback instead.
  curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onTlsContext);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &state);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  // The handshake has its own limit, kept by onProgress; the connect
  // timeout here only has to leave room for it.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(kConnectLimit + kHandshakeLimit).count()));
}

// The address named in messages: the peer actually tried when known.
std::string peerAddress(CURL* easy, const wireRequest& request) {
  char* ip = nullptr;
  long port = 0;
  curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip);
  curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port);
  if (ip == nullptr || *ip == '\0' || port == 0) {
    if (!request.ProxyAddress.empty()) return request.ProxyAddress;
    return request.ConnectHost + ":" + request.ConnectPort;
  }
  std::string address = ip;
  if (address.find(':') != std::string::npos) address = "[" + address + "]";
  return address + ":" + std::to_string(port);
}

wireOutcome outcomeOf(CURLcode code, transferState& state, const wireRequest& request) {
  if (code == CURLE_WRITE_ERROR && state.HeadError) return {wirePhase::beforeHead, *state.HeadError};
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && state.DropBody)) {
    if (state.HeadDone) return {};
    return {wirePhase::beforeHead, "malformed HTTP response: no response head"};
  }
  wirePhase phase = state.HeadDone ? wirePhase::inBody : wirePhase::beforeHead;
  if (code == CURLE_WRITE_ERROR && state.SinkError) return {phase, state.SinkError->message()};
  transferFacts facts;
  facts.Code = code;
  curl_easy_getinfo(state.Easy, CURLINFO_OS_ERRNO, &facts.OsError);
  curl_easy_getinfo(state.Easy, CURLINFO_SSL_VERIFYRESULT, &facts.VerifyResult);
  facts.Address = peerAddress(state.Easy, request);
  facts.Detail = state.ErrorText.data();
  facts.DeadlinePassed = request.Deadline && clock::now() >= *request.Deadline;
  facts.PlainHttpAnswer = state.PlainHttpAnswer;
  facts.HandshakeTimedOut = state.HandshakeTimedOut;
  facts.ConnectTimedOut = state.ConnectTimedOut;
  facts.ViaProxy = !request.Proxy.empty();
  facts.InHead = state.Status != 0 && !state.HeadDone;
  return {phase, describeTransferFailure(facts)};
}

}  // namespace

namespace {

// The method and body. The body is handed over whole, with its size, so
// that it is never sent in chunks; an empty body must still not be read
// from elsewhere.
void setMethodAndBody(CURL* easy, const wireRequest& request) {
  if (request.Body) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.Body->empty() ? "" : request.Body->data());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  if ((request.Method != "POST" || !request.Body) && (request.Method != "GET" || request.Body)) {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.Method.c_str());
  }
}

}  // namespace

wireOutcome curlTransport::perform(const wireRequest& request, responseSink& sink) {
  CURL* easy = Handle->Easy.get();
  // A reset keeps the open connection for the next hop but forgets options.
  curl_easy_reset(easy);
  transferState& state = Handle->State;
  state = transferState{};
  state.Easy = easy;
  state.Sink = &sink;
  state.Started = clock::now();
  if (request.Deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*request.Deadline - state.Started);
    if (left.count() <= 0) return {wirePhase::beforeHead, "context deadline exceeded"};
    // The transport measures on a clock of its own and rounds to whole
    // milliseconds, so its timer may fire a little before the deadline; the
    // margin makes sure the deadline has passed when it does, which is what
    // the messages are decided by.
    auto margin = left / 1000 + std::chrono::milliseconds(2);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>((left + margin).count()));
  }
  setCommonOptions(easy, state);
  std::string url =
      (request.Tls ? "https://" : "http://") + request.ConnectHost + ":" + request.ConnectPort + "/";
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, request.Target.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, request.Proxy.c_str());
  if (request.Tls) {
    setTlsOptions(easy, state);
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(kConnectLimit).count()));
  }
  // The transport would add Accept, Expect and Proxy-Connection of its own.
  slistPtr headers = headerSlist(request.Headers, {"Accept", "Expect", "Proxy-Connection"});
  slistPtr proxyHeaders = headerSlist(request.ProxyHeaders, {"Proxy-Connection"});
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_PROXYHEADER, proxyHeaders.get());
  setMethodAndBody(easy, request);
  return outcomeOf(curl_easy_perform(easy), state, request);
}

}  // namespace api
