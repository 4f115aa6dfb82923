#include "api/curl_transport.hpp"

// A stand-in for the Windows build until its own transport (Winsock and
// Schannel) is in place: every request fails with one clear message, and
// everything that sends nothing works as on other systems.
namespace api {

struct curlTransport::handle {};

void curlTransport::handleDeleter::operator()(handle* h) const { delete h; }

curlTransport::curlTransport(std::unique_ptr<handle, handleDeleter> h) : Handle(std::move(h)) {}
curlTransport::curlTransport(curlTransport&&) noexcept = default;
curlTransport& curlTransport::operator=(curlTransport&&) noexcept = default;
curlTransport::~curlTransport() = default;

text::result<curlTransport> curlTransport::create() {
  return text::fail("sending requests is not supported on this system yet");
}

wireOutcome curlTransport::perform(const wireRequest&, responseSink&) {
  return {wirePhase::beforeHead, "sending requests is not supported on this system yet"};
}

}  // namespace api
