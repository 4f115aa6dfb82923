// The one table that words the failures of every transport, kept apart from
// the transports themselves so that they all read alike.

#include "wire/transport.hpp"

#include <algorithm>
#include <array>

#include "platform/platform.hpp"
#include "text/ascii.hpp"

namespace wire {
namespace {

// How a cause is worded. The words may hold {addr} (host:port), {host} (the
// address without its port), {system} (the operating system's text, else the
// transport's) and {detail}. Through a proxy, a connection that fails to be
// made is the proxy's, and those rows say so.
struct causeWords {
  failureCause Cause;
  std::string_view Words;
  bool NamesProxy = false;
};

constexpr std::string_view kCertificate = "tls: failed to verify certificate: x509: ";

constexpr std::array kCauseTable{
    causeWords{failureCause::deadlinePassed, "context deadline exceeded"},
    causeWords{failureCause::nameNotFound, "lookup {host}: host name not found"},
    causeWords{failureCause::nameLookupTemporary, "lookup {host}: temporary failure in name resolution"},
    causeWords{failureCause::nameLookupFailed, "lookup {host}: {system}"},
    causeWords{failureCause::connectRefused, "connect to {addr}: connection refused", true},
    causeWords{failureCause::connectFailed, "connect to {addr}: {system}", true},
    causeWords{failureCause::connectTimeLimit, "connect to {addr}: time limit for connecting exceeded", true},
    causeWords{failureCause::sendFailed, "write to {addr}: {system}"},
    causeWords{failureCause::connectionReset, "read from {addr}: connection reset by peer"},
    causeWords{failureCause::receiveFailed, "read from {addr}: {system}"},
    causeWords{failureCause::bodyCutShort, "unexpected EOF"},
    causeWords{failureCause::nothingReceived, "server closed the connection without sending a response"},
    causeWords{failureCause::malformedResponse, "malformed HTTP response: {detail}"},
    causeWords{failureCause::responseHeadTooLarge, "read from {addr}: too large response headers"},
    causeWords{failureCause::http2Failure, "http2: {detail}"},
    causeWords{failureCause::http2StreamFailure, "http2: stream error: {detail}"},
    causeWords{failureCause::handshakeTimeLimit, "tls: handshake time limit exceeded"},
    causeWords{failureCause::handshakeFailed, "tls: handshake failed: {detail}"},
    causeWords{failureCause::plainHttpAnswer, "http: server gave HTTP response to HTTPS client"},
    causeWords{failureCause::unknownAuthority, "{x509}certificate signed by unknown authority"},
    causeWords{failureCause::certificateExpired, "{x509}certificate has expired"},
    causeWords{failureCause::certificateNotYetValid, "{x509}certificate is not yet valid"},
    causeWords{failureCause::certificateNameMismatch, "{x509}certificate is not valid for this host name"},
    causeWords{failureCause::certificateRevoked, "{x509}certificate revoked"},
    causeWords{failureCause::certificateRejected, "{x509}{detail}"},
    causeWords{failureCause::trustStoreUnreadable, "tls: cannot load the trusted certificates"},
    causeWords{failureCause::tlsFailure, "tls: {detail}"},
    causeWords{failureCause::tunnelRefused, "proxy: {detail}"},
    causeWords{failureCause::proxyFailure, "proxy: {detail}"},
    causeWords{failureCause::libraryUnavailable, "{detail}"},
    causeWords{failureCause::transportFailure, "transport failure: {detail}"},
};

// Texts of libraries and systems start with a capital and may end with a
// full stop; inside a longer message they read better without either.
// Acronyms ("CONNECT", "SSL") stay as they are.
std::string lowerFirst(std::string text) {
  std::string_view first = std::string_view(text).substr(0, text.find_first_of(" :"));
  bool acronym = std::ranges::any_of(first.substr(std::min<std::size_t>(1, first.size())),
                                     [](char c) { return c >= 'A' && c <= 'Z'; });
  if (!acronym && !text.empty()) text[0] = text::lowerASCII(text[0]);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return text;
}

// `words` with each {key} replaced by its value, in one pass, so that a
// value (which may quote a server) is never read as a key itself.
std::string fill(std::string_view words, const failure& f) {
  const std::string detail = lowerFirst(f.Detail);
  std::string out;
  while (!words.empty()) {
    std::size_t open = words.find('{');
    std::size_t close = words.find('}', open);
    out.append(words.substr(0, open));
    if (open == std::string_view::npos || close == std::string_view::npos) break;
    std::string_view key = words.substr(open + 1, close - open - 1);
    if (key == "x509") out.append(kCertificate);
    if (key == "system") out.append(f.SystemText.empty() ? detail : lowerFirst(f.SystemText));
    if (key == "addr") out.append(f.Address);
    if (key == "host") out.append(f.Address.substr(0, f.Address.rfind(':')));
    if (key == "detail") out.append(detail);
    words.remove_prefix(close + 1);
  }
  return out;
}

}  // namespace

failure failureOf(failureCause cause, std::string_view detail) {
  failure f;
  f.Cause = cause;
  f.Detail = std::string(detail);
  return f;
}

failure failureAt(failureCause cause, std::string address, int systemError) {
  failure f;
  f.Cause = cause;
  f.Address = std::move(address);
  if (systemError != 0) f.SystemText = platform::systemErrorText(systemError);
  return f;
}

std::string describeFailure(const failure& f) {
  const auto* row = std::ranges::find(kCauseTable, f.Cause, &causeWords::Cause);
  if (row == kCauseTable.end()) return "";  // none, stoppedBySink: nothing of the transport's to say
  return ((row->NamesProxy && f.ViaProxy) || f.AtProxy ? "proxy: " : "") + fill(row->Words, f);
}

}  // namespace wire
