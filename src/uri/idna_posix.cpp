#include <idn2.h>

#include <memory>

#include "platform/library.hpp"
#include "uri/idna.hpp"

// The library's file name; a test build names one that does not exist.
#ifndef ORVANTA_IDN2_LIBRARY
#define ORVANTA_IDN2_LIBRARY "libidn2.so.0"
#endif

namespace uri {
namespace {

// The library's functions this conversion calls, found by name.
struct idn2Functions {
  decltype(&::idn2_to_ascii_8z) ToAscii = nullptr;
  decltype(&::idn2_strerror) ErrorText = nullptr;
  decltype(&::idn2_free) Free = nullptr;
};

// The static program links libidn2 in and takes its functions directly.
text::result<idn2Functions> loadIdn2() {
#ifdef ORVANTA_STATIC
  return idn2Functions{&::idn2_to_ascii_8z, &::idn2_strerror, &::idn2_free};
#else
  auto library = platform::sharedLibrary::open(ORVANTA_IDN2_LIBRARY);
  if (!library) {
    return text::fail(library.error().message() + " (the Debian package libidn2-0 provides it)");
  }
  idn2Functions f;
  auto found = platform::functionBinder(*library)
                   .bind(f.ToAscii, "idn2_to_ascii_8z")
                   .bind(f.ErrorText, "idn2_strerror")
                   .bind(f.Free, "idn2_free")
                   .status();
  if (!found) return std::unexpected(found.error());
  return f;
#endif
}

}  // namespace

text::result<idnaAnswer> idnaToAscii(std::string_view hostname) {
  auto idn2 = loadIdn2();
  if (!idn2) return std::unexpected(idn2.error());
  // The library's own option for the standard ASCII rules is not used: it
  // drops a character that maps to a delimiter (a full-width ":") without a
  // word, turning "a：1" into another name, "a1"; the caller checks the result.
  const std::string input(hostname);
  char* output = nullptr;
  int rc = idn2->ToAscii(input.c_str(), &output, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) rc = idn2->ToAscii(input.c_str(), &output, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
  if (rc != IDN2_OK) return idnaAnswer(std::unexpect, idn2->ErrorText(rc));
  std::unique_ptr<char, decltype(idn2->Free)> owned(output, idn2->Free);
  return idnaAnswer(owned.get());
}

}  // namespace uri
