#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/headers.hpp"

namespace http {

// Reads HTTP/1 response heads line by line, as a transport hands them over:
// status lines, header fields, folded continuation lines and the blank line
// that ends a head. Every status line starts a new head, so interim 1xx
// heads are forgotten when the next one arrives; the final head is the
// first that is not interim (101 counts as final).
class headLines {
 public:
  enum class step {
    more,      // the line was taken; the final head is not complete yet
    complete,  // the line ended the final head
    refused,   // the final head cannot be used; problem() says why
  };

  // Takes one line with or without its line end. Lines after the final
  // head (trailers) are ignored and give `more`.
  step take(std::string_view line);

  // The status of the head being read, 0 before a status line came.
  int status() const { return Status; }
  // The fields of the head being read, in the order received.
  const headerList& headers() const { return Headers; }
  // True once the final head is complete.
  bool complete() const { return Complete; }
  // Why the final head was refused (its Content-Length), in the words of
  // contentLengthProblem.
  const std::optional<std::string>& problem() const { return Problem; }

 private:
  int Status = 0;
  headerList Headers;
  bool Complete = false;
  std::optional<std::string> Problem;
};

}  // namespace http
