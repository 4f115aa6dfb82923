/*
 * Turns the number of a TLS alert into the text of an error, by a linear search of a constant
 * table that falls back to the number itself.
 */
#include "wire/tls/tls_alerts.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace wire {
namespace {

struct alertName {
  int Description;
  // Views a string literal, so it stays valid for the whole run.
  std::string_view Name;
};

// The array's size is deduced from its entries, so a new alert needs only its own line. The search
// does not rely on the ascending order; were a number listed twice, the first entry would win.
constexpr std::array kAlerts{
    alertName{0, "close_notify"},
    alertName{10, "unexpected_message"},
    alertName{20, "bad_record_mac"},
    alertName{21, "decryption_failed"},
    alertName{22, "record_overflow"},
    alertName{30, "decompression_failure"},
    alertName{40, "handshake_failure"},
    alertName{41, "no_certificate"},
    alertName{42, "bad_certificate"},
    alertName{43, "unsupported_certificate"},
    alertName{44, "certificate_revoked"},
    alertName{45, "certificate_expired"},
    alertName{46, "certificate_unknown"},
    alertName{47, "illegal_parameter"},
    alertName{48, "unknown_ca"},
    alertName{49, "access_denied"},
    alertName{50, "decode_error"},
    alertName{51, "decrypt_error"},
    alertName{60, "export_restriction"},
    alertName{70, "protocol_version"},
    alertName{71, "insufficient_security"},
    alertName{80, "internal_error"},
    alertName{86, "inappropriate_fallback"},
    alertName{90, "user_canceled"},
    alertName{100, "no_renegotiation"},
    alertName{109, "missing_extension"},
    alertName{110, "unsupported_extension"},
    alertName{111, "certificate_unobtainable"},
    alertName{112, "unrecognized_name"},
    alertName{113, "bad_certificate_status_response"},
    alertName{114, "bad_certificate_hash_value"},
    alertName{115, "unknown_psk_identity"},
    alertName{116, "certificate_required"},
    alertName{120, "no_application_protocol"},
};

}  // namespace

std::string fatalAlertWords(int description) {
  // Expects the bare alert number: the OpenSSL session subtracts SSL_AD_REASON_OFFSET first, so
  // reason 1080 arrives as 80 and gives "internal_error".
  const auto* found = std::ranges::find(kAlerts, description, &alertName::Description);
  // A number not in the table, such as 255, is written in decimal.
  const std::string name = found != kAlerts.end() ? std::string(found->Name) : std::to_string(description);
  return "server sent fatal alert " + name;
}

}  // namespace wire
