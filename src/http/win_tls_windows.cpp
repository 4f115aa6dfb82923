/*
 * Answers every TLS start with a tlsFailure; the channel passed in is owned here and destroyed.
 */
#include "http/win_channel.hpp"

namespace http::win {

std::expected<std::unique_ptr<channel>, failure> startTls(std::unique_ptr<channel>, const std::string&,
                                                          const deadline&) {
  // Address is left unset, so the transport's named() fills in ConnectHost and ConnectPort.
  failure f;
  f.Cause = failureCause::tlsFailure;
  f.Detail = "https is not supported on this system yet";
  return std::unexpected(f);
}

}  // namespace http::win
