#include "http/transport.hpp"

// A stand-in for the Windows build until its own transport (Winsock and
// Schannel) is in place: every request fails with one clear message before
// anything is sent, and everything that sends nothing works as on other
// systems.
namespace http {

text::result<std::unique_ptr<transport>> openTransport() {
  return text::fail("sending requests is not supported on this system yet");
}

}  // namespace http
