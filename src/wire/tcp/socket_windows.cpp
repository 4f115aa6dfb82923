// More sockets in one select than Winsock's default of 64: a race may have
// one attempt pending for every 250 ms of its 30 s.
#define FD_SETSIZE 256
#include <winsock2.h>
#include <ws2tcpip.h>
// After Winsock's own headers, whose types it uses.
#include <mstcpip.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "platform/library.hpp"
#include "platform/platform.hpp"
#include "platform/wide_windows.hpp"
#include "wire/tcp/connect_race.hpp"
#include "wire/tcp/resolver.hpp"
#include "wire/tcp/socket_channel.hpp"
#include "wire/tcp/tcp.hpp"

// Winsock: non-blocking sockets waited on with select, so that every wait
// ends at the deadline. select, unlike WSAPoll on older Windows, reports a
// connection that failed.
namespace wire {
namespace {

// A timeval until `end` (rounded up to the microsecond), or none for no end.
timeval* timeUntil(const std::optional<clock::time_point>& end, timeval& tv) {
  if (!end) return nullptr;
  auto micros = std::chrono::ceil<std::chrono::microseconds>(*end - clock::now()).count();
  micros = std::clamp<long long>(micros, 0, 24LL * 3600 * 1000000);
  tv = {static_cast<long>(micros / 1000000), static_cast<long>(micros % 1000000)};
  return &tv;
}

// "1.2.3.4:80" or "[::1]:80" for a resolved address.
std::string numericName(const sockaddr* sa, std::size_t length) {
  wchar_t host[NI_MAXHOST];
  wchar_t service[NI_MAXSERV];
  if (GetNameInfoW(sa, static_cast<socklen_t>(length), host, NI_MAXHOST, service, NI_MAXSERV,
                   NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "";
  }
  std::string h = platform::narrow(host);
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + platform::narrow(service);
}

// A failed GetAddrInfoW in the resolver's terms: WSATRY_AGAIN is a name
// server that did not answer or failed.
lookUpAnswer failedLookUp(int code) {
  switch (code) {
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
      return {lookUpStatus::notFound, {}, {}};
    case WSATRY_AGAIN:
      return {lookUpStatus::temporary, {}, {}};
    default:
      return {lookUpStatus::failed, {}, platform::systemErrorText(code)};
  }
}

// The system's resolver, as the worker calls it.
lookUpAnswer lookUp(const hostQuery& query, const std::string& port) {
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | (query.Numeric ? AI_NUMERICHOST : 0);
  ADDRINFOW* found = nullptr;
  if (GetAddrInfoW(platform::widen(query.Name).c_str(), platform::widen(port).c_str(), &hints, &found) != 0) {
    return failedLookUp(WSAGetLastError());
  }
  std::unique_ptr<ADDRINFOW, decltype(&FreeAddrInfoW)> owned(found, &FreeAddrInfoW);
  lookUpAnswer answer{lookUpStatus::found, {}, {}};
  std::vector<socketAddress>& addresses = answer.Addresses;
  for (const ADDRINFOW* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    addresses.push_back({ai->ai_family == AF_INET6,
                         std::string(reinterpret_cast<const char*>(ai->ai_addr), ai->ai_addrlen),
                         numericName(ai->ai_addr, ai->ai_addrlen)});
  }
  return answer;
}

// The options every connection has. An IPv6 socket takes IPv4-mapped
// addresses too (Windows' sockets are IPv6-only unless told), so that
// "[::ffff:1.2.3.4]" connects as written.
void setOptions(SOCKET s, bool v6) {
  const DWORD off = 0;
  const BOOL on = TRUE;
  if (v6) setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off);
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  const auto interval = static_cast<ULONG>(std::chrono::milliseconds(kKeepAliveInterval).count());
  tcp_keepalive keepAlive{1, interval, interval};
  DWORD returned = 0;
  WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0, &returned, nullptr, nullptr);
}

failure connectFailure(const std::string& address, int err) {
  return failureAt(err == WSAECONNREFUSED ? failureCause::connectRefused : failureCause::connectFailed,
                   address, err);
}

// The attempts of one race, one non-blocking socket each.
class winsockAttempts final : public connectAttempts {
 public:
  explicit winsockAttempts(std::size_t count) : Sockets(count, INVALID_SOCKET), Names(count) {}
  ~winsockAttempts() override {
    for (SOCKET s : Sockets)
      if (s != INVALID_SOCKET) closesocket(s);
  }
  winsockAttempts(const winsockAttempts&) = delete;
  winsockAttempts& operator=(const winsockAttempts&) = delete;

  clock::time_point now() const override { return clock::now(); }

  result<void> start(std::size_t index, const socketAddress& address) override {
    Names[index] = address.Name;
    const auto* sa = reinterpret_cast<const sockaddr*>(address.Raw.data());
    SOCKET s = WSASocketW(sa->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return std::unexpected(connectFailure(address.Name, WSAGetLastError()));
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    setOptions(s, address.V6);
    if (::connect(s, sa, static_cast<int>(address.Raw.size())) == SOCKET_ERROR) {
      const int err = WSAGetLastError();
      if (err != WSAEWOULDBLOCK) {
        closesocket(s);
        return std::unexpected(connectFailure(address.Name, err));
      }
    }
    Sockets[index] = s;
    return {};
  }

  std::optional<std::size_t> wait(clock::time_point until) override {
    fd_set connected;
    fd_set failed;
    FD_ZERO(&connected);
    FD_ZERO(&failed);
    for (SOCKET s : Sockets) {
      if (s == INVALID_SOCKET || connected.fd_count >= FD_SETSIZE) continue;
      FD_SET(s, &connected);
      FD_SET(s, &failed);
    }
    timeval tv{};
    if (select(0, nullptr, &connected, &failed, timeUntil(until, tv)) <= 0) return std::nullopt;
    for (std::size_t i = 0; i < Sockets.size(); ++i) {
      if (Sockets[i] == INVALID_SOCKET) continue;
      if (FD_ISSET(Sockets[i], &connected) || FD_ISSET(Sockets[i], &failed)) return i;
    }
    return std::nullopt;
  }

  result<void> finish(std::size_t index) override {
    int err = 0;
    int length = sizeof err;
    if (getsockopt(Sockets[index], SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &length) != 0)
      err = WSAGetLastError();
    if (err == 0) return {};
    closesocket(Sockets[index]);
    Sockets[index] = INVALID_SOCKET;
    return std::unexpected(connectFailure(Names[index], err));
  }

  std::unique_ptr<channel> takeChannel(std::size_t index, const std::string& address) override;

 private:
  std::vector<SOCKET> Sockets;  // INVALID_SOCKET when not started or closed
  std::vector<std::string> Names;
};

// What one send or receive returned, by WSAGetLastError.
socketStep stepOf(int n) {
  if (n >= 0) return {socketStep::kind::moved, static_cast<std::size_t>(n)};
  const int err = WSAGetLastError();
  if (err == WSAEWOULDBLOCK) return {socketStep::kind::wouldBlock};
  return {socketStep::kind::failed, 0, err, err == WSAECONNRESET};
}

// Winsock moves at most an int's worth at a time.
int piece(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, 1 << 20)); }

class winsockSocket final : public systemSocket {
 public:
  explicit winsockSocket(SOCKET s) : Socket(s) {}
  ~winsockSocket() override { closesocket(Socket); }
  winsockSocket(const winsockSocket&) = delete;
  winsockSocket& operator=(const winsockSocket&) = delete;

  socketStep send(std::string_view data) override {
    return stepOf(::send(Socket, data.data(), piece(data.size()), 0));
  }
  socketStep receive(char* buffer, std::size_t size) override {
    return stepOf(recv(Socket, buffer, piece(size), 0));
  }
  bool waitReady(bool write, const deadline& until) override {
    for (;;) {
      if (until && clock::now() >= *until) return false;
      fd_set ready;
      fd_set broken;
      FD_ZERO(&ready);
      FD_ZERO(&broken);
      FD_SET(Socket, &ready);
      FD_SET(Socket, &broken);
      timeval tv{};
      if (select(0, write ? nullptr : &ready, write ? &ready : nullptr, &broken, timeUntil(until, tv)) != 0)
        return true;  // ready, or a failure that the next call reports
    }
  }

 private:
  SOCKET Socket;
};

// Winsock started for the life of the object.
class winsockSession final : public socketSession {
 public:
  winsockSession() = default;
  ~winsockSession() override { WSACleanup(); }
  winsockSession(const winsockSession&) = delete;
  winsockSession& operator=(const winsockSession&) = delete;
};

std::unique_ptr<channel> winsockAttempts::takeChannel(std::size_t index, const std::string& address) {
  return socketChannel(std::make_unique<winsockSocket>(std::exchange(Sockets[index], INVALID_SOCKET)),
                       address);
}

}  // namespace

result<std::unique_ptr<socketSession>> startSockets() {
  if (auto loaded = platform::loadLateLibrary("ws2_32.dll"); !loaded) {
    return std::unexpected(failureOf(failureCause::libraryUnavailable, loaded.error().message()));
  }
  WSADATA data;
  if (const int err = WSAStartup(MAKEWORD(2, 2), &data); err != 0) {
    failure f;
    f.Cause = failureCause::transportFailure;
    f.Detail = "cannot start Windows Sockets: " + platform::systemErrorText(err);
    return std::unexpected(std::move(f));
  }
  return std::make_unique<winsockSession>();
}

std::unique_ptr<connectAttempts> systemAttempts(std::size_t count) {
  return std::make_unique<winsockAttempts>(count);
}

lookUpAnswer systemLookUp(const hostQuery& query, const std::string& port) { return lookUp(query, port); }

}  // namespace wire
