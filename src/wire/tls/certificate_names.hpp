#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// How a host is compared with the names a certificate holds, the same on
// every system: the subject alternative names alone, one form for names
// (lower case, no trailing dot), wildcards only as a whole leftmost label.
// Kept apart from the TLS libraries' calls so that both programs judge
// names alike.
namespace wire {

// `name` in the one form names are compared in: ASCII letters in lower
// case, one trailing dot dropped ("API.Example." reads "api.example").
std::string comparableName(std::string_view name);

// True when the certificate's DNS name `pattern` names `host` (both in any
// form comparableName accepts). A wildcard counts only as the whole
// leftmost label, with at least two labels after it ("*.example.test"
// names "api.example.test"; "*.localhost", "f*.example.test" and "*"
// name nothing), and stands for exactly one label that is not empty.
bool certificateNameMatches(std::string_view host, std::string_view pattern);

// True when the DNS name `name` is inside the name-constraint subtree
// `base` (RFC 5280, 4.2.1.10): "example.test" holds itself and every name
// under it, ".example.test" only the names under it, "" every name.
bool insideNameSubtree(std::string_view name, std::string_view base);

// True when `address` (4 or 16 bytes) is inside the IP subtree `range`,
// the address followed by its mask (8 or 32 bytes).
bool insideAddressSubtree(std::span<const std::uint8_t> address, std::span<const std::uint8_t> range);

// True when a subject common name reads as a host name with at least two
// labels: such a name is held to the name constraints of the issuers
// when the certificate has no DNS name, as other systems' verifiers do.
bool commonNameLooksLikeHost(std::string_view cn);

}  // namespace wire
