#include "platform/wide_windows.hpp"

#include <windows.h>

#include <climits>

namespace platform {

// The conversion calls take int sizes: longer texts go in slices that end on
// a character boundary, which every slice here does, since they end where
// the input ends or before the start of a character.
namespace {

constexpr std::size_t kSlice = 1U << 28;

// The length of a prefix of `text` at most kSlice long that does not cut a
// UTF-8 sequence.
std::size_t utf8Slice(std::string_view text) {
  if (text.size() <= kSlice) return text.size();
  std::size_t end = kSlice;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end == 0 ? kSlice : end;
}

std::size_t utf16Slice(std::wstring_view text) {
  if (text.size() <= kSlice) return text.size();
  std::size_t end = kSlice;
  if (text[end] >= 0xDC00 && text[end] <= 0xDFFF) --end;  // keep a surrogate pair together
  return end;
}

}  // namespace

std::wstring widen(std::string_view text) {
  std::wstring out;
  while (!text.empty()) {
    const std::size_t take = utf8Slice(text);
    const int in = static_cast<int>(take);
    const int need = MultiByteToWideChar(CP_UTF8, 0, text.data(), in, nullptr, 0);
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(need));
    MultiByteToWideChar(CP_UTF8, 0, text.data(), in, out.data() + at, need);
    text.remove_prefix(take);
  }
  return out;
}

std::string narrow(std::wstring_view text) {
  std::string out;
  while (!text.empty()) {
    const std::size_t take = utf16Slice(text);
    const int in = static_cast<int>(take);
    const int need = WideCharToMultiByte(CP_UTF8, 0, text.data(), in, nullptr, 0, nullptr, nullptr);
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(need));
    WideCharToMultiByte(CP_UTF8, 0, text.data(), in, out.data() + at, need, nullptr, nullptr);
    text.remove_prefix(take);
  }
  return out;
}

}  // namespace platform
