/*
 * Opens TCP connections and moves bytes over them. A connect call resolves the host, tries the
 * resulting addresses in order until one accepts, and hands the socket to a channel that closes it
 * on destruction. Sending and receiving both attempt the operation first and wait only when
 * Winsock answers WSAEWOULDBLOCK, then attempt it again. Failures come back as values holding a
 * cause, an address and, where there is an error code, the system's text for it. Winsock must be
 * started before the first of these calls and stay started while sockets are in use, which is what
 * the session object does.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "http/win_channel.hpp"
#include "platform/platform.hpp"
#include "platform/wide_windows.hpp"
#include "text/ascii.hpp"

// Winsock: non-blocking sockets waited on with select, so that every wait
// can end at the deadline.
namespace http::win {
namespace {

// The two time outcomes stay apart because they have different consequences: a passed limit ends
// one connection attempt and the next address is tried, a passed deadline ends the whole connect.
enum class waited { ready, deadlinePassed, limitPassed, failed };

// Waits until `s` can be read (or written), the deadline passes or `limit`
// does (none when absent).
waited waitFor(SOCKET s, bool write, const deadline& until, const std::optional<clock::time_point>& limit) {
  for (;;) {
    auto now = clock::now();
    // The deadline is tested first, so it wins when both times have passed.
    if (until && now >= *until) return waited::deadlinePassed;
    if (limit && now >= *limit) return waited::limitPassed;
    // Each select lasts at most one second and less when an end is nearer: with the deadline 300
    // ms away, tv becomes 0 s and 300000 µs. A select that times out returns 0, and the loop then
    // checks both times again.
    auto end = now + std::chrono::seconds(1);
    if (until) end = std::min(end, *until);
    if (limit) end = std::min(end, *limit);
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(end - now).count();
    timeval tv{static_cast<long>(micros / 1000000), static_cast<long>(micros % 1000000)};
    fd_set ready;
    fd_set broken;
    FD_ZERO(&ready);
    FD_ZERO(&broken);
    FD_SET(s, &ready);
    FD_SET(s, &broken);
    // Winsock ignores the first argument. It reports a failed non-blocking connect in the
    // exception set, not the write set, so without `broken` a refused connection would look like
    // one still pending. Ready therefore means only that an outcome is known.
    int n = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &broken, &tv);
    if (n == SOCKET_ERROR) return waited::failed;
    if (n > 0) return waited::ready;
  }
}

failure socketFailure(failureCause cause, const std::string& address, int err) {
  failure f;
  f.Cause = cause;
  f.Address = address;
  // Time-outs and failed lookups pass 0 and so carry no system text.
  if (err != 0) f.SystemText = platform::systemErrorText(err);
  return f;
}

// "1.2.3.4:80" or "[::1]:80" for a resolved address.
std::string numericAddress(const sockaddr* sa, socklen_t length) {
  wchar_t host[NI_MAXHOST];
  wchar_t service[NI_MAXSERV];
  if (GetNameInfoW(sa, length, host, NI_MAXHOST, service, NI_MAXSERV, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "";
  }
  std::string h = platform::wide::narrow(host);
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + platform::wide::narrow(service);
}

// One attempt at one address; the socket when connected.
std::expected<SOCKET, failure> tryAddress(const ADDRINFOW& ai, const std::string& address,
                                          const std::optional<clock::time_point>& limit,
                                          const deadline& until) {
  SOCKET s = socket(ai.ai_family, ai.ai_socktype, ai.ai_protocol);
  if (s == INVALID_SOCKET)
    return std::unexpected(socketFailure(failureCause::connectFailed, address, WSAGetLastError()));
  u_long nonBlocking = 1;
  // Must come before connect, which would otherwise block where neither the limit nor the deadline
  // could end it.
  ioctlsocket(s, FIONBIO, &nonBlocking);
  int err = 0;
  if (::connect(s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) == SOCKET_ERROR) {
    err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) {
      // WSAEWOULDBLOCK only says the connection is in progress; the real result is fetched below.
      err = 0;
      switch (waitFor(s, true, until, limit)) {
        case waited::ready: {
          int length = sizeof err;
          // SO_ERROR yields 0 for an established connection, else the error that ended the
          // attempt.
          getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &length);
          break;
        }
        case waited::deadlinePassed:
          closesocket(s);
          return std::unexpected(socketFailure(failureCause::deadlinePassed, address, 0));
        case waited::limitPassed:
          closesocket(s);
          return std::unexpected(socketFailure(failureCause::connectTimeLimit, address, 0));
        case waited::failed:
          err = WSAGetLastError();
          break;
      }
    }
  }
  if (err == 0) return s;
  // `err` was saved earlier because closesocket may change the last error.
  closesocket(s);
  const auto cause = err == WSAECONNREFUSED ? failureCause::connectRefused : failureCause::connectFailed;
  return std::unexpected(socketFailure(cause, address, err));
}

}  // namespace

winsockSession::winsockSession() {
  WSADATA data;
  Ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

winsockSession::~winsockSession() {
  // Only a successful WSAStartup may be balanced by WSACleanup.
  if (Ready) WSACleanup();
}

std::expected<socketChannel, failure> socketChannel::connect(const std::string& host, const std::string& port,
                                                             clock::duration limit, const deadline& until) {
  std::string name = host;
  // The resolver takes an IPv6 address without brackets; `named` below keeps them for messages.
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  // Names under "localhost" are loopback (RFC 6761), as libcurl and glibc
  // take them on Linux; Windows' resolver knows only "localhost" itself.
  if (text::lowerASCII(name).ends_with(".localhost")) name = "localhost";
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* found = nullptr;
  const std::string named = host + ":" + port;
  if (GetAddrInfoW(platform::wide::widen(name).c_str(), platform::wide::widen(port).c_str(), &hints,
                   &found) != 0) {
    return std::unexpected(socketFailure(failureCause::nameNotFound, named, 0));
  }
  // Frees the address list on every return; `ai` points into it during the loop.
  std::unique_ptr<ADDRINFOW, decltype(&FreeAddrInfoW)> owned(found, &FreeAddrInfoW);
  failure last = socketFailure(failureCause::nameNotFound, named, 0);
  for (const ADDRINFOW* ai = found; ai != nullptr; ai = ai->ai_next) {
    std::string address = numericAddress(ai->ai_addr, static_cast<socklen_t>(ai->ai_addrlen));
    if (address.empty()) address = named;
    // Each address gets the full limit afresh: with 10 s and three silent addresses, connect may
    // take 30 s unless the deadline comes first.
    auto s = tryAddress(*ai, address, clock::now() + limit, until);
    if (s) return socketChannel(static_cast<std::uintptr_t>(*s), address);
    last = std::move(s.error());
    if (last.Cause == failureCause::deadlinePassed) break;
  }
  return std::unexpected(std::move(last));
}

socketChannel::socketChannel(socketChannel&& other) noexcept
    : Socket(other.Socket), Address(std::move(other.Address)) {
  // Leaves the moved-from channel nothing to close, so the socket is closed once.
  other.Socket = INVALID_SOCKET;
}

socketChannel::~socketChannel() {
  if (Socket != INVALID_SOCKET) closesocket(static_cast<SOCKET>(Socket));
}

std::optional<failure> socketChannel::sendAll(std::string_view data, const deadline& until) {
  const auto s = static_cast<SOCKET>(Socket);
  while (!data.empty()) {
    // send takes an int length, so a piece is capped at 1 MiB; it may also accept less than
    // offered, and the loop goes on with the rest.
    const int piece = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20));
    int n = send(s, data.data(), piece, 0);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    const int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) {
      const auto cause = err == WSAECONNRESET ? failureCause::connectionReset : failureCause::sendFailed;
      return socketFailure(cause, Address, err);
    }
    const waited w = waitFor(s, true, until, std::nullopt);
    if (w == waited::deadlinePassed) return socketFailure(failureCause::deadlinePassed, Address, 0);
    if (w == waited::failed) return socketFailure(failureCause::sendFailed, Address, WSAGetLastError());
  }
  return std::nullopt;
}

std::expected<std::size_t, failure> socketChannel::receive(char* buffer, std::size_t size,
                                                           const deadline& until) {
  const auto s = static_cast<SOCKET>(Socket);
  for (;;) {
    int n = recv(s, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
    // For a non-empty buffer, zero means the peer has closed its sending side; it is returned as a
    // count, not as a failure.
    if (n >= 0) return static_cast<std::size_t>(n);
    const int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) {
      const auto cause = err == WSAECONNRESET ? failureCause::connectionReset : failureCause::receiveFailed;
      return std::unexpected(socketFailure(cause, Address, err));
    }
    // With no limit given, limitPassed cannot occur, so what remains after the two checks is
    // ready, and recv is tried again.
    const waited w = waitFor(s, false, until, std::nullopt);
    if (w == waited::deadlinePassed)
      return std::unexpected(socketFailure(failureCause::deadlinePassed, Address, 0));
    if (w == waited::failed)
      return std::unexpected(socketFailure(failureCause::receiveFailed, Address, WSAGetLastError()));
  }
}

}  // namespace http::win
