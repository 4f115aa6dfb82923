/*
 * Tests each line in turn as a status line, blank line, folded continuation or field, building up
 * one head that a new status line wipes and a blank line after a non-interim status closes.
 */
#include "http/head_lines.hpp"

namespace http {
namespace {

// Reads "HTTP/x[.y] nnn ..." and returns nnn, or 0 when the line is no status line.
int statusOf(std::string_view line) {
  std::size_t space = line.find(' ');
  // Three characters must follow the space to keep the loop in bounds: "HTTP/2 200" has its space
  // at 6 and needs size 10.
  if (!line.starts_with("HTTP/") || space == std::string_view::npos || line.size() < space + 4) return 0;
  int code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

headLines::step headLines::take(std::string_view line) {
  if (Complete) return step::more;
  if (int status = statusOf(line); status != 0) {
    Status = status;
    Headers.clear();
    return step::more;
  }
  if (line.empty() || line == "\r\n" || line == "\n") {
    bool interim = Status >= 100 && Status <= 199 && Status != 101;
    // After a 100 head Complete stays false, so the 200 head behind it is still read.
    if (interim || Status == 0) return step::more;
    // A head whose body length is ambiguous is refused before anything is
    // made of it.
    Problem = contentLengthProblem(Headers);
    if (Problem) return step::refused;
    Complete = true;
    return step::complete;
  }
  // front() is valid here because empty lines returned above. A value "a" followed by the line
  // "\tb" becomes "a b".
  if ((line.front() == ' ' || line.front() == '\t') && !Headers.empty()) {
    Headers.back().Value.append(" ").append(trimOWS(line));
    return step::more;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return step::more;
  Headers.push_back({std::string(line.substr(0, colon)), std::string(trimOWS(line.substr(colon + 1)))});
  return step::more;
}

}  // namespace http
