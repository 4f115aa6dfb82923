#pragma once

#include <string>

#include "text/error.hpp"

// Where the TLS sessions of the Linux programs find the certificates they
// trust.
namespace wire {

// A CA bundle file and a hashed certificate directory; either may be empty.
struct trustLocations {
  std::string File;
  std::string Directory;
};

// SSL_CERT_FILE and SSL_CERT_DIR, when either is set, are the whole trust
// store, in place of the system's; each must exist (the directory as a
// directory). Otherwise the system's: the dynamic program takes OpenSSL's
// own directory `systemDirectory` (/usr/lib/ssl/certs on Debian, the link
// to /etc/ssl/certs), which must hold hashed certificates; the static
// program takes the first of the places where the distribution families
// keep theirs (trustPlaces). Failures name what was tried and the system's
// reason: "open <path>: <reason>", "no hashed certificates in <directory>
// ...", "none of <places> exists ...".
text::result<trustLocations> trustStoreLocations(const std::string& systemDirectory);

// The places the static program tries, in order, as the one-line list its
// failure gives.
std::string trustPlaces();

}  // namespace wire
