#pragma once

#include <string>

// The names of TLS alerts (RFC 8446, 6; RFC 5246, 7.2), so that a fatal
// alert reads the same whichever TLS library received it.
namespace wire {

// The words for a fatal alert of `description` the server sent: "server
// sent fatal alert " and the alert's name ("internal_error"), or its
// number for one without a name here.
std::string fatalAlertWords(int description);

}  // namespace wire
