#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/platform.hpp"
#include "wire/tcp/connect_race.hpp"
#include "wire/tcp/resolver.hpp"
#include "wire/tcp/socket_channel.hpp"
#include "wire/tcp/tcp.hpp"

// POSIX sockets: non-blocking, waited on with poll, so that every wait ends
// at the deadline.
namespace wire {
namespace {

// Milliseconds for poll until `end` (rounded up, so that a wait never ends
// before it), -1 for no end.
int pollTimeout(const std::optional<clock::time_point>& end) {
  if (!end) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*end - clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// "1.2.3.4:80" or "[::1]:80" for a resolved address.
std::string numericName(const sockaddr* sa, socklen_t length) {
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (getnameinfo(sa, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) !=
      0)
    return "";
  std::string h = host;
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + service;
}

// The interface an IPv6 zone names ("lo", or its number), 0 when none.
unsigned zoneIndex(const std::string& zone) {
  if (!zone.empty() && zone.find_first_not_of("0123456789") == std::string::npos) {
    return static_cast<unsigned>(std::strtoul(zone.c_str(), nullptr, 10));
  }
  return if_nametoindex(zone.c_str());
}

// A failed getaddrinfo in the resolver's terms. EAI_AGAIN is glibc's word
// for a name server that did not answer or answered with a server failure.
lookUpAnswer failedLookUp(int code) {
  switch (code) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return {lookUpStatus::notFound, {}, {}};
    case EAI_AGAIN:
      return {lookUpStatus::temporary, {}, {}};
    case EAI_SYSTEM:
      return {lookUpStatus::failed, {}, platform::systemErrorText(errno)};
    default:
      return {lookUpStatus::failed, {}, gai_strerror(code)};
  }
}

// The system's resolver, as the worker calls it. An address literal with a
// zone is read without it, and the zone's interface set on the address
// itself: the resolver takes zones only on link-local addresses.
lookUpAnswer lookUp(const hostQuery& query, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | (query.Numeric ? AI_NUMERICHOST : 0);
  const std::size_t percent = query.Numeric ? query.Name.find('%') : std::string::npos;
  const std::string name = query.Name.substr(0, percent);
  const unsigned scope = percent == std::string::npos ? 0 : zoneIndex(query.Name.substr(percent + 1));
  if (percent != std::string::npos && scope == 0) return {};
  addrinfo* found = nullptr;
  if (const int code = getaddrinfo(name.c_str(), port.c_str(), &hints, &found); code != 0) {
    return failedLookUp(code);
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
  lookUpAnswer answer{lookUpStatus::found, {}, {}};
  std::vector<socketAddress>& addresses = answer.Addresses;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    std::string raw(reinterpret_cast<const char*>(ai->ai_addr), ai->ai_addrlen);
    if (scope != 0 && ai->ai_family == AF_INET6) {
      sockaddr_in6 v6;
      std::memcpy(&v6, raw.data(), sizeof v6);
      v6.sin6_scope_id = scope;
      std::memcpy(raw.data(), &v6, sizeof v6);
    }
    addresses.push_back(
        {ai->ai_family == AF_INET6, std::move(raw), numericName(ai->ai_addr, ai->ai_addrlen)});
  }
  return answer;
}

// The options every connection has. An IPv6 socket takes IPv4-mapped
// addresses too, so that "[::ffff:1.2.3.4]" connects as written.
void setOptions(int fd, bool v6) {
  const int on = 1;
  const int off = 0;
  const int interval = static_cast<int>(kKeepAliveInterval.count());
  if (v6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

failure connectFailure(const std::string& address, int err) {
  return failureAt(err == ECONNREFUSED ? failureCause::connectRefused : failureCause::connectFailed, address,
                   err);
}

// The attempts of one race, one non-blocking socket each.
class posixAttempts final : public connectAttempts {
 public:
  explicit posixAttempts(std::size_t count) : Sockets(count, -1), Names(count) {}
  ~posixAttempts() override {
    for (int fd : Sockets)
      if (fd >= 0) close(fd);
  }
  posixAttempts(const posixAttempts&) = delete;
  posixAttempts& operator=(const posixAttempts&) = delete;

  clock::time_point now() const override { return clock::now(); }

  result<void> start(std::size_t index, const socketAddress& address) override {
    Names[index] = address.Name;
    const auto* sa = reinterpret_cast<const sockaddr*>(address.Raw.data());
    const int fd = socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return std::unexpected(connectFailure(address.Name, errno));
    setOptions(fd, address.V6);
    if (connect(fd, sa, static_cast<socklen_t>(address.Raw.size())) != 0 && errno != EINPROGRESS) {
      const int err = errno;
      close(fd);
      return std::unexpected(connectFailure(address.Name, err));
    }
    Sockets[index] = fd;
    return {};
  }

  std::optional<std::size_t> wait(clock::time_point until) override {
    std::vector<pollfd> waited;
    std::vector<std::size_t> indexes;
    for (std::size_t i = 0; i < Sockets.size(); ++i) {
      if (Sockets[i] < 0) continue;
      waited.push_back({Sockets[i], POLLOUT, 0});
      indexes.push_back(i);
    }
    const int n = poll(waited.data(), waited.size(), pollTimeout(until));
    if (n <= 0) return std::nullopt;  // the time came, or a signal: the race looks at the clock again
    for (std::size_t i = 0; i < waited.size(); ++i)
      if (waited[i].revents != 0) return indexes[i];
    return std::nullopt;
  }

  result<void> finish(std::size_t index) override {
    int err = 0;
    socklen_t length = sizeof err;
    if (getsockopt(Sockets[index], SOL_SOCKET, SO_ERROR, &err, &length) != 0) err = errno;
    if (err == 0) return {};
    close(Sockets[index]);
    Sockets[index] = -1;
    return std::unexpected(connectFailure(Names[index], err));
  }

  std::unique_ptr<channel> takeChannel(std::size_t index, const std::string& address) override;

 private:
  std::vector<int> Sockets;  // -1 when not started or closed
  std::vector<std::string> Names;
};

// What one send or receive returned, by errno.
socketStep stepOf(ssize_t n) {
  if (n >= 0) return {socketStep::kind::moved, static_cast<std::size_t>(n)};
  const int err = errno;
  if (err == EINTR) return {socketStep::kind::again};
  if (err == EAGAIN || err == EWOULDBLOCK) return {socketStep::kind::wouldBlock};
  return {socketStep::kind::failed, 0, err, err == ECONNRESET};
}

class posixSocket final : public systemSocket {
 public:
  explicit posixSocket(int fd) : Fd(fd) {}
  ~posixSocket() override { close(Fd); }
  posixSocket(const posixSocket&) = delete;
  posixSocket& operator=(const posixSocket&) = delete;

  socketStep send(std::string_view data) override {
    return stepOf(::send(Fd, data.data(), data.size(), MSG_NOSIGNAL));
  }
  socketStep receive(char* buffer, std::size_t size) override { return stepOf(recv(Fd, buffer, size, 0)); }
  bool waitReady(bool write, const deadline& until) override {
    for (;;) {
      if (until && clock::now() >= *until) return false;
      pollfd p{Fd, write ? short{POLLOUT} : short{POLLIN}, 0};
      if (poll(&p, 1, pollTimeout(until)) > 0) return true;
    }
  }

 private:
  int Fd;
};

// Nothing to start for POSIX sockets.
class posixSession final : public socketSession {};

std::unique_ptr<channel> posixAttempts::takeChannel(std::size_t index, const std::string& address) {
  return socketChannel(std::make_unique<posixSocket>(std::exchange(Sockets[index], -1)), address);
}

}  // namespace

result<std::unique_ptr<socketSession>> startSockets() { return std::make_unique<posixSession>(); }

std::unique_ptr<connectAttempts> systemAttempts(std::size_t count) {
  return std::make_unique<posixAttempts>(count);
}

lookUpAnswer systemLookUp(const hostQuery& query, const std::string& port) { return lookUp(query, port); }

}  // namespace wire
