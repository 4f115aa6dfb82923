#include <winsock2.h>

// After winsock2.h.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/platform.hpp"
#include "wire/transport.hpp"

// Winsock errors and security statuses read by their names and numbers, with
// the system's text where it has one; other errors keep the system's text
// alone.
namespace {

struct statusRow {
  long Code;
  std::string Named;  // the name and number the text starts with; "" for none
};

TEST(PlatformStatusText, NamesWinsockAndSecurityStatuses) {
  const statusRow rows[] = {
      {SEC_E_ILLEGAL_MESSAGE, "SEC_E_ILLEGAL_MESSAGE (0x80090326)"},
      {SEC_E_UNTRUSTED_ROOT, "SEC_E_UNTRUSTED_ROOT (0x80090325)"},
      {SEC_E_INCOMPLETE_MESSAGE, "SEC_E_INCOMPLETE_MESSAGE (0x80090318)"},
      {SEC_E_ALGORITHM_MISMATCH, "SEC_E_ALGORITHM_MISMATCH (0x80090331)"},
      {SEC_I_CONTEXT_EXPIRED, "SEC_I_CONTEXT_EXPIRED (0x00090317)"},
      {static_cast<long>(0x800903FFUL), "security status 0x800903FF"},
      {WSAECONNRESET, "WSAECONNRESET (10054)"},
      {WSAECONNREFUSED, "WSAECONNREFUSED (10061)"},
      {WSAETIMEDOUT, "WSAETIMEDOUT (10060)"},
      {WSAHOST_NOT_FOUND, "WSAHOST_NOT_FOUND (11001)"},
      {10999, "Winsock error 10999"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Named);
    const std::string text = platform::systemErrorText(static_cast<int>(r.Code));
    ASSERT_TRUE(text.starts_with(r.Named)) << text;
    const std::string rest = text.substr(r.Named.size());
    // The system's own text follows when it has one, on the same line.
    EXPECT_TRUE(rest.empty() || (rest.starts_with(": ") && rest.size() > 2)) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
}

TEST(PlatformStatusText, OtherErrorsKeepTheSystemsTextAlone) {
  for (DWORD code : {static_cast<DWORD>(ERROR_FILE_NOT_FOUND), static_cast<DWORD>(ERROR_ACCESS_DENIED)}) {
    SCOPED_TRACE(code);
    const std::string text = platform::systemErrorText(static_cast<int>(code));
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find('('), std::string::npos) << text;
    EXPECT_FALSE(text.starts_with("error ")) << text;
  }
}

TEST(PlatformStatusText, AHandshakeFailureNamesItsStatus) {
  wire::failure f;
  f.Cause = wire::failureCause::handshakeFailed;
  f.Detail = platform::systemErrorText(static_cast<int>(SEC_E_ILLEGAL_MESSAGE));
  EXPECT_TRUE(
      wire::describeFailure(f).starts_with("tls: handshake failed: SEC_E_ILLEGAL_MESSAGE (0x80090326)"))
      << wire::describeFailure(f);
}

}  // namespace
