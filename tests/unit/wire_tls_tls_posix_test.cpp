/*
 * Runs the OpenSSL client against a Python TLS server and checks the verification, ALPN, end of
 * stream, time limits and error texts. The fixture creates a CA and certificates once for the
 * suite and points SSL_CERT_FILE at them. In a session test, serverProcess connects its sockets
 * first and then starts one server that handles them in order; channel(i) hands the client's end
 * to tlsClient::start, which returns a session channel or a failure. Connections must be used in
 * index order, each one closed before the next can be served.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "support/url_host.hpp"
#include "wire/tls/openssl_tls_posix.hpp"
#include "wire/tls/tls.hpp"

// POSIX leaves this declaration to the program; it is handed to posix_spawnp so that the server
// runs with the test's environment.
extern char** environ;

// TLS sessions through OpenSSL over a plain channel: a real TLS server (a
// Python ssl server) on one end of a loopback TCP connection, with a CA and
// certificates made by the openssl command for each test run, the CA trusted
// through SSL_CERT_FILE.
namespace {

using wire::clock;
using namespace std::chrono_literals;

// A channel over a connected socket, keeping the deadline as a transport's
// sockets do.
class socketChannel final : public wire::channel {
 public:
  // Takes over the descriptor: the destructor closes it, so nobody else may.
  socketChannel(int fd, std::string address) : Fd(fd), Address(std::move(address)) {}
  ~socketChannel() override { ::close(Fd); }

  wire::result<void> sendAll(std::string_view data, const wire::deadline& until) override {
    while (!data.empty()) {
      if (auto ready = wait(POLLOUT, until); !ready) return ready;
      // send may take only part of the data, so the loop goes on with the rest and waits again
      // before each try. MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead
      // of a SIGPIPE that would end the test program.
      const ssize_t n = ::send(Fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) return std::unexpected(wire::failureAt(wire::failureCause::sendFailed, Address, errno));
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  wire::result<std::size_t> receive(char* buffer, std::size_t size, const wire::deadline& until) override {
    if (auto ready = wait(POLLIN, until); !ready) return std::unexpected(ready.error());
    // A result of 0 means the peer has closed its side; it is passed on as a size of 0, not as a
    // failure.
    const ssize_t n = ::recv(Fd, buffer, size, 0);
    if (n < 0) return std::unexpected(wire::failureAt(wire::failureCause::receiveFailed, Address, errno));
    return static_cast<std::size_t>(n);
  }

  const std::string& address() const override { return Address; }

 private:
  wire::result<void> wait(short events, const wire::deadline& until) {
    // Loops because poll can return early on a signal or report a timeout. Each pass works out the
    // remaining time afresh, so interruptions do not extend the deadline, and it is the next pass
    // that reports a timeout as deadlinePassed.
    for (;;) {
      // Without a deadline, -1 makes poll wait as long as it takes.
      int timeout = -1;
      if (until) {
        // Rounded up, so that 0.4 ms left becomes a wait of 1 ms. Rounding down would give 0 and
        // report the deadline as passed too early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - clock::now());
        if (left <= 0ms) return std::unexpected(wire::failureAt(wire::failureCause::deadlinePassed, Address));
        timeout = static_cast<int>(left.count());
      }
      pollfd p{Fd, events, 0};
      const int ready = ::poll(&p, 1, timeout);
      // Also taken when poll reports an error or hang-up on the socket; the send or recv that
      // follows then gives the actual result.
      if (ready > 0) return {};
      if (ready < 0 && errno != EINTR)
        return std::unexpected(wire::failureAt(wire::failureCause::receiveFailed, Address, errno));
    }
  }

  int Fd;
  std::string Address;
};

// Runs `command` with /bin/sh in `dir`; the test fails when it does.
void shell(const std::filesystem::path& dir, const std::string& command) {
  // The parentheses make the redirection cover the whole command, also when it is a chain joined
  // by &&. The directory stands in single quotes and so must not contain one.
  const std::string line = "cd '" + dir.string() + "' && (" + command + ") >/dev/null 2>&1";
  // A failed ASSERT leaves only this function; the caller carries on with its next step.
  ASSERT_EQ(std::system(line.c_str()), 0) << command;
}

// The server's side of connections, served one after the other; each is
// "fd mode [cert key alpn]", the connections apart by "/", and the mode says
// how the server behaves.
constexpr std::string_view kServer = R"(
import socket, ssl, sys

def serve(fd, mode, *tls_args):
    sock = socket.socket(fileno=int(fd))
    try:
        if mode == "plain":
            sock.recv(65536)
            sock.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
        elif mode == "closing":
            sock.recv(65536)
        elif mode == "silent":
            while sock.recv(65536):
                pass
        else:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(tls_args[0], tls_args[1])
            context.set_alpn_protocols(tls_args[2].split(","))
            tls = context.wrap_socket(sock, server_side=True)
            data = b""
            while not data.endswith(b"\n"):
                piece = tls.recv(65536)
                if not piece:
                    break
                data += piece
            tls.sendall(b"echo:" + data)
            if mode == "close_notify":
                tls.unwrap()
    except (OSError, ssl.SSLError):
        pass
    finally:
        sock.close()

group = []
for arg in sys.argv[1:] + ["/"]:
    if arg != "/":
        group.append(arg)
        continue
    serve(*group)
    group = []
)";

// One server process on the far ends of loopback TCP connections, one for
// each entry of `connections` (its mode and arguments), served in turn:
// the next once the client has closed the one before. channel(i) is the
// client's end of connection i.
class serverProcess {
 public:
  // Makes both ends of each connection before the server exists. connect succeeds as soon as the
  // listener has queued the connection, so one thread can connect and then accept. What a client
  // sends early waits in the socket until the server gets to it.
  explicit serverProcess(const std::vector<std::vector<std::string>>& connections) {
    std::vector<std::string> command{"python3", "-c", std::string(kServer)};
    std::vector<int> served;
    for (const auto& args : connections) {
      // Close-on-exec keeps the listener and the client's end out of the server process. If the
      // server held a copy of the client's end, it would not see the end of the stream when the
      // test closes its own.
      const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof addr;
      EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      EXPECT_EQ(::listen(listener, 1), 0);
      // The port was left at 0 for bind, so the kernel chose a free one; this reads it back for
      // connect and for the address text.
      EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
      const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      served.push_back(::accept(listener, nullptr, nullptr));  // inherited by the server
      ::close(listener);
      Clients.push_back(client);
      Addresses.push_back("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
      // The first three entries are the interpreter, -c and the script, so a longer command
      // already holds a connection and needs a separator. Two connections give arguments such as:
      // 5 plain / 7 closing.
      if (command.size() > 3) command.emplace_back("/");
      // The server finds its socket by this number, which stays the same in the child process.
      command.push_back(std::to_string(served.back()));
      command.insert(command.end(), args.begin(), args.end());
    }
    std::vector<char*> argv;
    // The pointers are taken only once `command` is complete, since adding entries could move the
    // strings they point into.
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawnp returns the error number itself, with 0 for success, and does not report
    // through errno.
    EXPECT_EQ(::posix_spawnp(&Pid, "python3", nullptr, nullptr, argv.data(), environ), 0);
    // The server has its own copies by now. If these stayed open, the client would not see the end
    // of the stream when the server closes.
    for (int fd : served) ::close(fd);
  }
  explicit serverProcess(const std::vector<std::string>& args)
      : serverProcess(std::vector<std::vector<std::string>>{args}) {}
  // Waits for the server, which ends when the client's ends are closed; one
  // that does not within a while is stopped.
  ~serverProcess() {
    // Ends already handed out by channel() are -1 here and belong to their channels. The others
    // are closed so that a server waiting on them reads the end and moves on.
    for (int fd : Clients)
      if (fd >= 0) ::close(fd);
    // 400 rounds of 25 ms give the server about ten seconds to finish before it is killed; the
    // wait after the kill reaps it, so no zombie is left.
    for (int i = 0; i < 400; ++i) {
      if (::waitpid(Pid, nullptr, WNOHANG) == Pid) return;
      std::this_thread::sleep_for(25ms);
    }
    ::kill(Pid, SIGKILL);
    ::waitpid(Pid, nullptr, 0);
  }
  // A copy would close the same descriptors and wait for the same process a second time.
  serverProcess(const serverProcess&) = delete;
  serverProcess& operator=(const serverProcess&) = delete;

  std::unique_ptr<wire::channel> channel(std::size_t i = 0) {
    auto c = std::make_unique<socketChannel>(Clients.at(i), Addresses.at(i));
    // Ownership has moved to the channel, and -1 keeps the destructor from closing a number that
    // may by then belong to another file. Each connection can therefore be handed out once; an
    // index out of range throws from at() above.
    Clients[i] = -1;
    return c;
  }
  const std::string& address(std::size_t i = 0) const { return Addresses.at(i); }

 private:
  pid_t Pid = 0;
  std::vector<int> Clients;
  std::vector<std::string> Addresses;
};

// The certificates and the directory are static, since making them runs openssl many times; the
// tests share them and only read them. SSL_CERT_FILE is changed for the whole process, so a test
// that alters it has to put it back.
class TlsPosix : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-tls-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so `pattern` holds the real directory name only
    // after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    shell(Dir, "openssl req -x509 " + key +
                   " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Test CA'"
                   " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
    // The common name "server" matches none of the hosts tested, so a success with this
    // certificate has to come from the alternative names.
    issue("good", "server",
          "DNS:localhost,IP:127.0.0.1,IP:::1,IP:fe80::1,DNS:*.wild.localhost,DNS:w*.part.localhost");
    // These two carry the host in the common name alone, which must not be enough for a match.
    issue("cn-name", "localhost", "");
    issue("cn-ip", "127.0.0.1", "");
    // With -1 days the certificate's end already lies in the past when it is made.
    issue("expired", "localhost", "DNS:localhost", "-1");
    // Signed by its own key and not by the trusted CA, though its name would match localhost.
    shell(Dir, "openssl req -x509 " + key +
                   " -keyout self.key -out self.pem -days 2 -subj /CN=localhost -addext "
                   "subjectAltName=DNS:localhost");
    const char* old = std::getenv("SSL_CERT_FILE");
    // Copied into a string because the setenv that follows may invalidate the pointer from getenv.
    // An unset variable stays an empty optional, and teardown then unsets it instead of setting it
    // to "".
    if (old != nullptr) OldCertFile = old;
    ::setenv("SSL_CERT_FILE", (Dir / "ca.pem").c_str(), 1);
  }
  static void TearDownTestSuite() {
    if (OldCertFile)
      ::setenv("SSL_CERT_FILE", OldCertFile->c_str(), 1);
    else
      ::unsetenv("SSL_CERT_FILE");
    std::filesystem::remove_all(Dir);
  }

  // A certificate `name`.pem (key `name`.key) signed by the CA for the
  // common name `cn` and the subject alternative names `sans` (none when
  // empty), valid for `days` days from now.
  static void issue(const std::string& name, const std::string& cn, const std::string& sans,
                    const std::string& days = "2") {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // openssl reads it.
    std::ofstream(Dir / (name + ".ext")) << "basicConstraints=critical,CA:FALSE\n"
                                         << "extendedKeyUsage=serverAuth\n"
                                         << (sans.empty() ? "" : "subjectAltName=" + sans + "\n");
    shell(Dir, "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name +
                   ".key -out " + name + ".csr -subj /CN=" + cn + " && openssl x509 -req -in " + name +
                   ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days " + days + " -out " + name +
                   ".pem -extfile " + name + ".ext");
  }

  static std::vector<std::string> tlsServer(const std::string& cert, const std::string& alpn = "http/1.1",
                                            const std::string& ending = "close_notify") {
    // In the order the server script expects: mode, certificate, key, protocols. The paths are
    // absolute because the server does not run in Dir.
    return {ending, (Dir / (cert + ".pem")).string(), (Dir / (cert + ".key")).string(), alpn};
  }

  static std::unique_ptr<wire::tlsClient> client(clock::duration limit = wire::kHandshakeLimit) {
    auto opened = wire::openOpensslClient({"libssl.so.3", "libcrypto.so.3", limit});
    EXPECT_TRUE(opened) << wire::describeFailure(opened.error());
    // A null client comes back after a recorded failure, so callers check it with ASSERT_TRUE
    // before use.
    return opened ? std::move(*opened) : nullptr;
  }

  // Sends `data` and a newline and reads the whole answer, to the end of the
  // stream.
  static std::string echo(wire::channel& tls, const std::string& data) {
    const wire::deadline until = clock::now() + 20s;
    // The newline tells the server that the request is complete; without it the server would go on
    // reading and neither side would finish.
    auto sent = tls.sendAll(data + "\n", until);
    EXPECT_TRUE(sent) << wire::describeFailure(sent.error());
    std::string answer;
    char buffer[1000];
    for (;;) {
      auto n = tls.receive(buffer, sizeof buffer, until);
      if (!n) {
        ADD_FAILURE() << wire::describeFailure(n.error());
        break;
      }
      // Zero bytes is the end of the stream, the only way out of the loop besides a failure.
      if (*n == 0) break;
      answer.append(buffer, *n);
    }
    return answer;
  }

  static inline std::filesystem::path Dir;
  static inline std::optional<std::string> OldCertFile;
};

TEST_F(TlsPosix, VerifiesTheChainAndTheHostAgainstSubjectAlternativeNamesOnly) {
  const std::string x509 = "tls: failed to verify certificate: x509: ";
  struct row {
    std::string Cert;
    std::string Host;
    std::string Failure;  // "" when the session starts
  };
  const std::vector<row> rows{
      {"good", "localhost", ""},
      {"good", "localhost.", ""},
      {"good", "127.0.0.1", ""},
      {"good", "[::1]", ""},
      {"good", "[fe80::1%25eth0]", ""},
      {"good", "a.wild.localhost", ""},
      {"good", "other.localhost", x509 + "certificate is not valid for this host name"},
      {"good", "b.a.wild.localhost", x509 + "certificate is not valid for this host name"},
      {"good", "www.part.localhost", x509 + "certificate is not valid for this host name"},
      {"good", "127.0.0.2", x509 + "certificate is not valid for this host name"},
      {"good", "[::2]", x509 + "certificate is not valid for this host name"},
      {"cn-name", "localhost", x509 + "certificate is not valid for this host name"},
      {"cn-ip", "127.0.0.1", x509 + "certificate is not valid for this host name"},
      {"expired", "localhost", x509 + "certificate has expired"},
      {"self", "localhost", x509 + "certificate signed by unknown authority"},
  };
  auto tls = client();
  ASSERT_TRUE(tls);
  std::vector<std::vector<std::string>> connections;
  // One connection per row in the same order, so index i means the same in both.
  for (const auto& r : rows) connections.push_back(tlsServer(r.Cert));
  serverProcess server(connections);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const row& r = rows[i];
    SCOPED_TRACE(r.Cert + " for " + r.Host);
    // `started` goes out of scope at the end of each pass and takes the session's channel with it.
    // That closes the connection and lets the server turn to the next row.
    auto started = tls->start(server.channel(i), support::urlHost(r.Host), clock::now() + 20s);
    if (r.Failure.empty()) {
      ASSERT_TRUE(started) << wire::describeFailure(started.error());
      EXPECT_EQ(started->Channel->address(), server.address(i));
      EXPECT_EQ(echo(*started->Channel, "ping"), "echo:ping\n");
    } else {
      ASSERT_FALSE(started);
      EXPECT_EQ(wire::describeFailure(started.error()), r.Failure);
      // The failure carries the address of the channel it happened on, here the loopback address
      // with its port.
      EXPECT_EQ(started.error().Address, server.address(i));
    }
  }
}

TEST_F(TlsPosix, ProtocolSelectedByAlpnAndTheEndOfTheStream) {
  struct row {
    std::string Alpn;
    std::string Ending;  // close_notify, or a close without it
    bool Http2;
    bool Confirmed;  // the end was close_notify
  };
  // Longer than a record and than the buffers between the session and the
  // connection, both ways.
  const std::string big(100'000, 'x');
  auto tls = client();
  ASSERT_TRUE(tls);
  // "bare" is not one of the modes the script names, so it runs the ordinary TLS session and skips
  // the unwrap that would send close_notify. The third row thus ends without confirmation although
  // the data arrives in full.
  const std::vector<row> rows{row{"h2,http/1.1", "close_notify", true, true},
                              row{"http/1.1", "close_notify", false, true},
                              row{"h2,http/1.1", "bare", true, false}};
  std::vector<std::vector<std::string>> connections;
  for (const auto& r : rows) connections.push_back(tlsServer("good", r.Alpn, r.Ending));
  serverProcess server(connections);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const row& r = rows[i];
    SCOPED_TRACE(r.Alpn + " " + r.Ending);
    auto started = tls->start(server.channel(i), support::urlHost("localhost"), std::nullopt);
    ASSERT_TRUE(started) << wire::describeFailure(started.error());
    EXPECT_EQ(started->Http2, r.Http2);
    EXPECT_EQ(echo(*started->Channel, big), "echo:" + big + "\n");
    // The end stays the end.
    char byte;
    auto again = started->Channel->receive(&byte, 1, std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0U);
    // Both endings read as 0 bytes; only this call tells a close_notify from a connection that was
    // simply closed.
    EXPECT_EQ(started->Channel->endConfirmed(), r.Confirmed);
  }
}

TEST_F(TlsPosix, ServersThatDoNotSpeakTls) {
  struct row {
    std::string Mode;
    clock::duration Limit;
    std::optional<clock::duration> Within;  // the deadline, from the start of the handshake
    std::string Failure;
  };
  // Whichever limit runs out first gives the message. With 300 ms for the handshake and a deadline
  // 20 s away it is the handshake limit; with the deadline at 300 ms and the default handshake
  // limit it is "context deadline exceeded".
  const std::vector<row> rows{
      {"plain", wire::kHandshakeLimit, std::nullopt, "http: server gave HTTP response to HTTPS client"},
      {"closing", wire::kHandshakeLimit, std::nullopt, "tls: handshake failed: unexpected eof while reading"},
      {"silent", 300ms, std::nullopt, "tls: handshake time limit exceeded"},
      {"silent", 300ms, 20s, "tls: handshake time limit exceeded"},
      {"silent", wire::kHandshakeLimit, 300ms, "context deadline exceeded"},
  };
  std::vector<std::vector<std::string>> connections;
  for (const auto& r : rows) connections.push_back({r.Mode});
  serverProcess server(connections);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const row& r = rows[i];
    SCOPED_TRACE(r.Mode + ": " + r.Failure);
    // The handshake limit is fixed when the client is opened, so each row needs its own.
    auto tls = client(r.Limit);
    ASSERT_TRUE(tls);
    wire::deadline until;
    // Counted from here and not from when the table was built, or the time spent on earlier rows
    // would use up the deadline.
    if (r.Within) until = clock::now() + *r.Within;
    auto started = tls->start(server.channel(i), support::urlHost("localhost"), until);
    ASSERT_FALSE(started);
    EXPECT_EQ(wire::describeFailure(started.error()), r.Failure);
    EXPECT_EQ(started.error().Address, server.address(i));
  }
}

TEST_F(TlsPosix, TrustStoreThatCannotBeRead) {
  ::setenv("SSL_CERT_FILE", (Dir / "missing.pem").c_str(), 1);
  auto tls = client();
  serverProcess server(tlsServer("good"));
  // The unreadable file is reported by start, as a failure to load the trusted certificates, not
  // as an unknown authority.
  auto started = tls->start(server.channel(), support::urlHost("localhost"), clock::now() + 20s);
  ::setenv("SSL_CERT_FILE", (Dir / "ca.pem").c_str(), 1);
  // The variable is already restored at this point, because a failing ASSERT returns at once and
  // would leave later tests with the missing file.
  ASSERT_FALSE(started);
  EXPECT_EQ(wire::describeFailure(started.error()), "tls: cannot load the trusted certificates: open " +
                                                        (Dir / "missing.pem").string() +
                                                        ": No such file or directory");
}

#ifndef ORVANTA_STATIC  // the static program links OpenSSL in
TEST_F(TlsPosix, MissingLibraryNamesItTheLoadersReasonAndThePackage) {
  const std::string reason = ": cannot open shared object file: No such file or directory";
  // Each case makes one of the two names unloadable and keeps the other real, so the message has
  // to name the library that is actually missing.
  for (const auto& [ssl, crypto, missing] :
       {std::tuple{"libssl-missing.so.3", "libcrypto.so.3", "libssl-missing.so.3"},
        std::tuple{"libssl.so.3", "libcrypto-missing.so.3", "libcrypto-missing.so.3"}}) {
    SCOPED_TRACE(missing);
    auto opened = wire::openOpensslClient({ssl, crypto, wire::kHandshakeLimit});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().Cause, wire::failureCause::libraryUnavailable);
    // The name appears twice: once after "load" and once at the start of the loader's own reason.
    EXPECT_EQ(wire::describeFailure(opened.error()), std::string("load ") + missing + ": " + missing +
                                                         reason +
                                                         " (the Debian package libssl3 provides it)");
  }
}
#endif

}  // namespace
