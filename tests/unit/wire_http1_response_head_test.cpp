/*
 * Checks reading HTTP/1.1 heads, trailers and chunk-size lines, and choosing the body's framing,
 * with tables of rows. A row's bytes go through feedLines, which cuts them into lines and counts
 * what was consumed; readHead passes those lines to a fresh parser and copies its state into a
 * headOutcome. checkHeads compares that outcome with the row, once per entry of kPieces.
 * Chunk-size rows use feedLines without a parser, and framing rows hand the status, fields and
 * minor version from readHead to framingOf. The parser must see lines in order, since a
 * continuation line depends on the field before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/http1/response_head.hpp"

// The reading of HTTP/1.1 response heads by itself, without a connection:
// every case is handed over whole and then byte by byte, the way a reader
// meets lines as they arrive, with the same outcome both ways. The parser
// keeps no limit of its own: the reader that feeds it bounds the bytes of
// a head (see the exchange's tests).
namespace {

using namespace std::string_literals;
using wire::headParser;
using step = headParser::step;

// Used as the growth step in feedLines: SIZE_MAX is cut down to the full length there, so the
// input arrives in one append, while 1 makes it arrive a byte at a time.
constexpr std::size_t kPieces[] = {SIZE_MAX, 1};

// Hands `bytes` to `take` a line at a time, as firstLine finds them in a
// buffer that grows by `piece` bytes; stops when `take` says so. Returns
// the bytes taken in whole lines.
std::size_t feedLines(std::string_view bytes, std::size_t piece,
                      const std::function<bool(std::string_view)>& take) {
  // Holds everything received so far and is never trimmed; `taken` marks where the next line
  // starts. The text handed to `take` comes from this buffer, so it should not be held past the
  // call: a later append may move the bytes.
  std::string buffer;
  std::size_t taken = 0;
  // The loop advances by `n` in its body, so `piece` must be at least 1; with 0 it would never
  // end. Empty input skips the loop and returns 0.
  for (std::size_t at = 0; at < bytes.size();) {
    // For 18 bytes, a piece of SIZE_MAX gives n = 18 and one pass; a piece of 1 gives 18 passes.
    // The min also keeps the last piece inside the input.
    const std::size_t n = std::min(piece, bytes.size() - at);
    buffer.append(bytes.substr(at, n));
    at += n;
    // An inner loop, because one append can complete several lines. Byte by byte, "HTTP/1.1 200
    // OK\r\n" yields nothing for 16 passes and then one line on the 17th.
    while (auto l = wire::firstLine(std::string_view(buffer).substr(taken))) {
      // Size counts the line end and Text leaves it out. Adding it before the call to `take` means
      // that the line which stops the feeding is counted too, which the Taken of done and
      // malformed rows relies on.
      taken += l->Size;
      if (!take(l->Text)) return taken;
    }
  }
  // Reached when the input runs out before `take` stops it; the bytes of an unfinished last line
  // are not in the count.
  return taken;
}

// What one run left behind, held apart from the parser, which is gone when readHead returns. The
// defaults matter for input without a complete line: Step then stays `more` because the parser was
// never called.
struct headOutcome {
  step Step = step::more;
  int Status = 0;
  int Minor = 0;
  wire::headerList Fields;
  std::string Problem;
  std::size_t Taken = 0;  // bytes up to the end of the last line taken
};

headOutcome readHead(std::string_view bytes, std::size_t piece, headParser::kind kind) {
  headParser parser(kind);
  headOutcome out;
  // Feeding goes on only while the parser answers `more`, so Step ends as the answer to the last
  // line taken, and bytes behind a finished or refused head stay uncounted.
  out.Taken = feedLines(bytes, piece, [&](std::string_view text) {
    out.Step = parser.take(text);
    return out.Step == step::more;
  });
  out.Status = parser.status();
  out.Minor = parser.minorVersion();
  out.Fields = parser.fields();
  out.Problem = std::string(parser.problem());
  return out;
}

// One input with its expected outcome. Status and Fields are compared for malformed rows as well,
// so these must state what the parser had accepted before the bad line.
struct headRow {
  std::string Name;
  std::string Bytes;
  step Step;
  int Status;
  wire::headerList Fields;
  std::string Problem;  // "" unless malformed
  std::size_t Taken;    // SIZE_MAX: every byte
};

// The default for `taken` expects the blank line to be the end of the input; a row with bytes
// behind the head passes its own count.
headRow done(std::string name, std::string bytes, int status, wire::headerList fields,
             std::size_t taken = SIZE_MAX) {
  return {std::move(name), std::move(bytes), step::done, status, std::move(fields), "", taken};
}
// Malformed at the line before the last `rest` bytes, which stay untaken.
headRow malformed(std::string name, std::string bytes, std::string_view problem, int status = 0,
                  wire::headerList fields = {}, std::size_t rest = 2) {
  // Computed before `bytes` is moved from below, since its size is not reliable afterwards. The
  // default rest of 2 is the closing "\r\n": "HTTP/1.1 20 OK\r\n\r\n" has 18 bytes, so 16 are
  // taken. `rest` must not exceed the size, or the subtraction wraps around.
  const std::size_t taken = bytes.size() - rest;
  return {std::move(name),
          std::move(bytes),
          step::malformed,
          status,
          std::move(fields),
          std::string(problem),
          taken};
}

// EXPECT rather than ASSERT, so a mismatch doesn't hide the remaining rows. The minor version is
// not compared here; MinorVersion does that with its own loop.
void checkHeads(const std::vector<headRow>& rows, headParser::kind kind) {
  for (const headRow& r : rows) {
    for (std::size_t piece : kPieces) {
      SCOPED_TRACE(r.Name + (piece == 1 ? ", byte by byte" : ", whole"));
      const headOutcome out = readHead(r.Bytes, piece, kind);
      EXPECT_EQ(out.Step, r.Step);
      EXPECT_EQ(out.Status, r.Status);
      EXPECT_EQ(out.Fields, r.Fields);
      EXPECT_EQ(out.Problem, r.Problem);
      // SIZE_MAX is resolved here to the length of the input, which saves most rows from counting
      // bytes.
      EXPECT_EQ(out.Taken, r.Taken == SIZE_MAX ? r.Bytes.size() : r.Taken);
    }
  }
}

const std::string kOk = "HTTP/1.1 200 OK\r\n";
// 65536 bytes, for the row that expects a long value back uncut.
const std::string kHuge(64 << 10, 'v');

// Rows with a NUL in them need the `s` suffix: a plain literal would be cut at the NUL when it
// becomes a std::string, and the row would test a different input.
TEST(ResponseHead, StatusLines) {
  // Where the bad line isn't followed by just a blank line, `rest` is given: "blank line first"
  // leaves 17 + 2 = 19 bytes and so expects 2 taken, and "not HTTP" has nothing behind its line.
  // With bytes after a good head, 17 + 2 = 19 of 36 are taken.
  checkHeads(
      {
          done("reason", kOk + "\r\n", 200, {}),
          done("no reason", "HTTP/1.1 204\r\n\r\n", 204, {}),
          done("empty reason", "HTTP/1.1 304 \r\n\r\n", 304, {}),
          done("reason of odd bytes", "HTTP/1.1 599 \xc3\xa9\t! x\r\n\r\n", 599, {}),
          done("HTTP/1.0", "HTTP/1.0 404 Not Found\r\n\r\n", 404, {}),
          done("another minor version", "HTTP/1.7 100 Continue\r\n\r\n", 100, {}),
          done("highest code", "HTTP/1.1 999 x\r\n\r\n", 999, {}),
          done("LF line ends", "HTTP/1.1 201 Created\n\n", 201, {}),
          done("bytes after the head stay", kOk + "\r\nHTTP/1.1 200 OK\r\n", 200, {}, kOk.size() + 2),
          malformed("blank line first", "\r\n" + kOk + "\r\n", wire::kInvalidStatusLine, 0, {},
                    kOk.size() + 2),
          malformed("HTTP/2", "HTTP/2 200 OK\r\n\r\n", wire::kInvalidStatusLine),
          malformed("HTTP/1.10", "HTTP/1.10 200 OK\r\n\r\n", wire::kInvalidStatusLine),
          malformed("lower case", "http/1.1 200 OK\r\n\r\n", wire::kInvalidStatusLine),
          malformed("two digits", "HTTP/1.1 20 OK\r\n\r\n", wire::kInvalidStatusLine),
          malformed("four digits", "HTTP/1.1 2000 OK\r\n\r\n", wire::kInvalidStatusLine),
          malformed("below 100", "HTTP/1.1 099 Low\r\n\r\n", wire::kInvalidStatusLine),
          malformed("letters", "HTTP/1.1 2x0 OK\r\n\r\n", wire::kInvalidStatusLine),
          malformed("two spaces", "HTTP/1.1  200 OK\r\n\r\n", wire::kInvalidStatusLine),
          malformed("tab for space", "HTTP/1.1\t200 OK\r\n\r\n", wire::kInvalidStatusLine),
          malformed("NUL in reason", "HTTP/1.1 200 O\0K\r\n\r\n"s, wire::kInvalidStatusLine),
          malformed("DEL in reason", "HTTP/1.1 200 O\x7fK\r\n\r\n", wire::kInvalidStatusLine),
          malformed("bare CR", "HTTP/1.1 200 OK\rX: y\r\n\r\n", wire::kInvalidStatusLine),
          malformed("not HTTP", "SSH-2.0-OpenSSH\r\n", wire::kInvalidStatusLine, 0, {}, 0),
      },
      headParser::kind::head);
}

// A bare CR doesn't end a line: "\r\r\n" is a line holding one CR, not the blank line, and is
// refused. The literal with \x01 is split in two because a following b would be read as part of
// the hex escape.
TEST(ResponseHead, FieldLines) {
  // Malformed rows expect status 200, as the status line was accepted before the bad field. "after
  // good fields" also expects A to remain readable after the refusal.
  checkHeads(
      {
          done("in order, names as sent, repeats kept",
               kOk + "Content-Type: text/plain\r\nx-a: 1\r\nX-A: 2\r\n\r\n", 200,
               {{"Content-Type", "text/plain"}, {"x-a", "1"}, {"X-A", "2"}}),
          done("white space around values", kOk + "X:\t a b \t\r\nY:z\r\n\r\n", 200,
               {{"X", "a b"}, {"Y", "z"}}),
          done("empty value", kOk + "X-Blank:\r\nX-Tabs: \t \r\n\r\n", 200,
               {{"X-Blank", ""}, {"X-Tabs", ""}}),
          done("token symbols", kOk + "!#$%&'*+-.^_`|~09az: v\r\n\r\n", 200, {{"!#$%&'*+-.^_`|~09az", "v"}}),
          done("colons in the value", kOk + "Location: http://h:1/a\r\n\r\n", 200,
               {{"Location", "http://h:1/a"}}),
          done("controls other than NUL, CR, LF kept",
               kOk + "X: a\x01"
                     "b\x7f\r\n\r\n",
               200,
               {{"X",
                 "a\x01"
                 "b\x7f"}}),
          done("obs-text kept", kOk + "X: \xc3\xa9\xff\r\n\r\n", 200, {{"X", "\xc3\xa9\xff"}}),
          done("LF line ends", "HTTP/1.1 200 OK\nA: b\n\n", 200, {{"A", "b"}}),
          done("a large value, kept whole", kOk + "X-Huge: " + kHuge + "\r\n\r\n", 200, {{"X-Huge", kHuge}}),
          malformed("no colon", kOk + "NoColon\r\n\r\n", wire::kInvalidHeaderField, 200),
          malformed("space before colon", kOk + "Name : v\r\n\r\n", wire::kInvalidHeaderField, 200),
          malformed("empty name", kOk + ": v\r\n\r\n", wire::kInvalidHeaderField, 200),
          malformed("name not a token", kOk + "Bad[Name]: v\r\n\r\n", wire::kInvalidHeaderField, 200),
          malformed("NUL in value", kOk + "X: a\0b\r\n\r\n"s, wire::kInvalidHeaderField, 200),
          malformed("bare CR in value", kOk + "X: a\rb\r\n\r\n", wire::kInvalidHeaderField, 200),
          malformed("bare CR line", kOk + "\r\r\n\r\n", wire::kInvalidHeaderField, 200),
          malformed("a second status line", kOk + kOk + "\r\n", wire::kInvalidHeaderField, 200),
          malformed("after good fields", kOk + "A: 1\r\nB\r\n\r\n", wire::kInvalidHeaderField, 200,
                    {{"A", "1"}}),
      },
      headParser::kind::head);
}

// obs-fold (RFC 9112 5.2): a line that starts with white space goes on
// the previous value, joined by one space.
TEST(ResponseHead, ObsFold) {
  // White space around each piece is dropped before joining, and an empty side adds no space: ""
  // with "  v" gives "v", and "a" with " \t" stays "a". A refused fold leaves the value as it was.
  // "a fold first" has no value to go on; its rest of 8 is "X: y\r\n" plus the blank line.
  checkHeads(
      {
          done("folded twice", kOk + "X-F: one\r\n two \r\n\t three\r\n\r\n", 200,
               {{"X-F", "one two three"}}),
          done("onto an empty value", kOk + "X-E:\r\n  v\r\n\r\n", 200, {{"X-E", "v"}}),
          done("a fold of white space only", kOk + "X: a\r\n \t\r\n\r\n", 200, {{"X", "a"}}),
          done("the last field only", kOk + "A: 1\r\nB: 2\r\n 3\r\n\r\n", 200, {{"A", "1"}, {"B", "2 3"}}),
          malformed("a fold first", kOk + " cont\r\nX: y\r\n\r\n", wire::kInvalidHeaderField, 200, {}, 8),
          malformed("NUL in a fold", kOk + "X: a\r\n b\0\r\n\r\n"s, wire::kInvalidHeaderField, 200,
                    {{"X", "a"}}),
      },
      headParser::kind::head);
}

// The minor version, which decides the framing of HTTP/1.0 answers.
TEST(ResponseHead, MinorVersion) {
  // The last digit of the version is expected back as a number, also for a minor version other
  // than 0 and 1.
  const std::pair<std::string, int> rows[] = {
      {"HTTP/1.0 200 OK\r\n\r\n", 0}, {"HTTP/1.1 200 OK\r\n\r\n", 1}, {"HTTP/1.7 200 OK\r\n\r\n", 7}};
  for (const auto& [bytes, minor] : rows) {
    for (std::size_t piece : kPieces) {
      SCOPED_TRACE(bytes + (piece == 1 ? ", byte by byte" : ", whole"));
      const headOutcome out = readHead(bytes, piece, headParser::kind::head);
      EXPECT_EQ(out.Step, step::done);
      EXPECT_EQ(out.Minor, minor);
    }
  }
}

// Heads whose blank line never came: the parser waits for more.
TEST(ResponseHead, CutHeads) {
  // Built without the helpers, as neither covers `more`. Taken stops at the last complete line:
  // for "X: y\r\nZ" after the status line it is 17 + 6 = 23, without the Z. A status line without
  // its end leaves Status at 0.
  const std::vector<headRow> rows{
      {"nothing", "", step::more, 0, {}, "", 0},
      {"a status line without its end", "HTTP/1.1 200 OK", step::more, 0, {}, "", 0},
      {"fields without the blank line", kOk + "X: y\r\nZ", step::more, 200, {{"X", "y"}}, "", kOk.size() + 6},
      {"the blank line's CR alone", kOk + "\r", step::more, 200, {}, "", kOk.size()},
  };
  checkHeads(rows, headParser::kind::head);
}

// The trailer section of a chunked body: fields are checked and dropped,
// the last kept only for its continuation lines.
TEST(ResponseHead, Trailers) {
  // No status line comes first here, so Status stays 0 and one that does appear is refused as a
  // field. In "two: the last kept", B replaces A instead of joining it.
  checkHeads(
      {
          done("none", "\r\n", 0, {}),
          done("one, folded", "X-T: t\r\n folded\r\n\r\n", 0, {{"X-T", "t folded"}}),
          done("two: the last kept", "A: 1\r\nB: 2\r\n\n", 0, {{"B", "2"}}),
          malformed("not a field", "Bad Trailer\r\n\r\n", wire::kInvalidTrailerField),
          malformed("a fold first", " x\r\n\r\n", wire::kInvalidTrailerField),
          malformed("a status line", kOk + "\r\n", wire::kInvalidTrailerField),
          malformed("bare CR in a value", "A: 1\rB\r\n\r\n", wire::kInvalidTrailerField),
      },
      headParser::kind::trailers);
}

// After done or malformed the parser takes nothing more.
TEST(ResponseHead, NothingAfterTheEnd) {
  // take gets its text without the line end, so an empty string is the blank line. After it, a
  // good field and a bad one both get `done` again, and the good one is not added.
  headParser ended;
  EXPECT_EQ(ended.take("HTTP/1.1 200 OK"), step::more);
  EXPECT_EQ(ended.take(""), step::done);
  EXPECT_EQ(ended.take("X: y"), step::done);
  EXPECT_EQ(ended.take("no colon"), step::done);
  EXPECT_TRUE(ended.fields().empty());

  // A refusal is just as final: neither a good field nor the blank line turns it into `done`, and
  // the first problem stays readable.
  headParser refused;
  EXPECT_EQ(refused.take("HTTP/1.1 200 OK"), step::more);
  EXPECT_EQ(refused.take("no colon"), step::malformed);
  EXPECT_EQ(refused.take("X: y"), step::malformed);
  EXPECT_EQ(refused.take(""), step::malformed);
  EXPECT_EQ(refused.problem(), wire::kInvalidHeaderField);
  EXPECT_TRUE(refused.fields().empty());
}

// Chunk-size lines (RFC 9112 7.1): hex digits without sign, prefix or
// white space, no overflow; extensions checked and dropped.
TEST(ResponseHead, ChunkSizeLines) {
  // Size counts only where Problem is empty; the 0 in the other rows is never compared.
  struct row {
    std::string Line;  // with its line end
    std::uint64_t Size;
    std::string_view Problem;  // "" for a size
  };
  // Sixteen f digits are the largest 64-bit value, and a 1 with sixteen zeros is one more and is
  // refused. White space right after the digits spoils the size, even before a semicolon, while
  // what goes wrong behind the semicolon is reported as the extension. In the row ending in a
  // backslash and a quote, that quote is escaped and doesn't close the string.
  const std::vector<row> rows{
      {"5\r\n", 5, ""},
      {"0\r\n", 0, ""},
      {"0006\n", 6, ""},
      {"aF\r\n", 0xaf, ""},
      {"ffffffffffffffff\r\n", UINT64_MAX, ""},
      {"5;name\r\n", 5, ""},
      {"5;name=val ; q=\"a;\\\"b\"\r\n", 5, ""},
      {"5; a = b\t;c\r\n", 5, ""},
      {"5;a=\"\"\r\n", 5, ""},
      {"10000000000000000\r\n", 0, wire::kInvalidChunkSize},
      {"\r\n", 0, wire::kInvalidChunkSize},
      {"0x5\r\n", 0, wire::kInvalidChunkSize},
      {"+5\r\n", 0, wire::kInvalidChunkSize},
      {"-1\r\n", 0, wire::kInvalidChunkSize},
      {" 5\r\n", 0, wire::kInvalidChunkSize},
      {"5 \r\n", 0, wire::kInvalidChunkSize},
      {"5 ;a\r\n", 0, wire::kInvalidChunkSize},
      {"g\r\n", 0, wire::kInvalidChunkSize},
      {";a\r\n", 0, wire::kInvalidChunkSize},
      {"5\rx\r\n", 0, wire::kInvalidChunkSize},
      {"5;\r\n", 0, wire::kInvalidChunkExtension},
      {"5;=x\r\n", 0, wire::kInvalidChunkExtension},
      {"5;a=\r\n", 0, wire::kInvalidChunkExtension},
      {"5;a=b c\r\n", 0, wire::kInvalidChunkExtension},
      {"5;a=\"b\r\n", 0, wire::kInvalidChunkExtension},
      {"5;a=\"b\\\"\r\n", 0, wire::kInvalidChunkExtension},
      {"5;a=\"\x01\"\r\n", 0, wire::kInvalidChunkExtension},
      {"5;a\0\r\n"s, 0, wire::kInvalidChunkExtension},
      {"5;a\rb\r\n", 0, wire::kInvalidChunkExtension},
  };
  for (const row& r : rows) {
    for (std::size_t piece : kPieces) {
      SCOPED_TRACE("\"" + r.Line + "\"" + (piece == 1 ? ", byte by byte" : ", whole"));
      int lines = 0;
      // Starts as an error because a default-made std::expected would hold 0, the very value that
      // the "0" row expects, even if no line was ever handed over.
      std::expected<std::uint64_t, std::string_view> size = std::unexpected("no line");
      const std::size_t taken = feedLines(r.Line, piece, [&](std::string_view text) {
        ++lines;
        size = wire::chunkSize(text);
        return false;
      });
      // Exactly one call also shows that, byte by byte, no part of the line is handed over before
      // its end has arrived.
      EXPECT_EQ(lines, 1);
      EXPECT_EQ(taken, r.Line.size());
      if (r.Problem.empty()) {
        EXPECT_EQ(size, r.Size);
      } else {
        EXPECT_EQ(size, std::unexpected(r.Problem));
      }
    }
  }
}

// The framing of the body after a final head, from the head as read.
TEST(ResponseHead, BodyFraming) {
  using kind = wire::bodyFraming::kind;
  // Kind and Length of a row with a Problem are fillers; the loop moves on before comparing them.
  struct row {
    std::string Name;
    std::string Method;
    std::string Head;
    kind Kind;
    std::uint64_t Length;
    std::string Problem;  // "" for a framing
  };
  const std::string te = "Transfer-Encoding: ";
  const std::string cl = "Content-Length: ";
  const std::string unsupported(wire::kUnsupportedTransferCoding);
  const std::string http10 = "HTTP/1.0 200 OK\r\n";
  const std::string codingIn10(wire::kTransferCodingInHttp10);
  // The rows fix which rule wins. HEAD, 1xx, 204 and 304 have no body even when a length is
  // announced, yet an unsupported coding fails on a 204 too. In HTTP/1.0 a Transfer-Encoding field
  // fails even for HEAD or with an empty list. Equal lengths collapse to one: "5, 5" and "5" give
  // 5, while 5 and 6 conflict.
  const std::vector<row> rows{
      {"a length", "POST", kOk + cl + "5\r\n\r\n", kind::length, 5, ""},
      {"a zero length", "POST", kOk + cl + "0\r\n\r\n", kind::length, 0, ""},
      {"the same length twice", "GET", kOk + cl + "5, 5\r\n" + cl + "5\r\n\r\n", kind::length, 5, ""},
      {"chunked", "GET", kOk + te + "chunked\r\n\r\n", kind::chunked, 0, ""},
      {"chunked beats a length", "GET", kOk + cl + "9\r\n" + te + "chunked\r\n\r\n", kind::chunked, 0, ""},
      {"chunked among empty elements", "GET", kOk + te + ",\r\n" + te + " , CHUNKED \r\n\r\n", kind::chunked,
       0, ""},
      {"until close", "GET", kOk + "\r\n", kind::untilClose, 0, ""},
      {"HEAD", "HEAD", kOk + cl + "5\r\n\r\n", kind::none, 0, ""},
      {"HEAD, chunked", "HEAD", kOk + te + "chunked\r\n\r\n", kind::none, 0, ""},
      {"204", "GET", "HTTP/1.1 204 No Content\r\n" + cl + "7\r\n\r\n", kind::none, 0, ""},
      {"304", "GET", "HTTP/1.1 304 Not Modified\r\n\r\n", kind::none, 0, ""},
      {"1xx", "GET", "HTTP/1.1 103 Early Hints\r\n\r\n", kind::none, 0, ""},
      {"gzip", "GET", kOk + te + "gzip\r\n\r\n", kind::none, 0, unsupported},
      {"gzip then chunked", "GET", kOk + te + "gzip, chunked\r\n\r\n", kind::none, 0, unsupported},
      {"chunked then gzip", "GET", kOk + te + "chunked\r\n" + te + "gzip\r\n\r\n", kind::none, 0,
       unsupported},
      {"chunked twice", "GET", kOk + te + "chunked, chunked\r\n\r\n", kind::none, 0, unsupported},
      {"identity", "GET", kOk + te + "identity\r\n" + cl + "1\r\n\r\n", kind::none, 0, unsupported},
      {"a coding on a 204 too", "GET", "HTTP/1.1 204 x\r\n" + te + "gzip\r\n\r\n", kind::none, 0,
       unsupported},
      {"conflicting lengths", "GET", kOk + cl + "5\r\n" + cl + "7\r\n\r\n", kind::none, 0,
       "conflicting Content-Length values 5 and 7"},
      {"conflicting in one field", "GET", kOk + cl + "5, 6\r\n\r\n", kind::none, 0,
       "conflicting Content-Length values 5 and 6"},
      {"a negative length", "GET", kOk + cl + "-1\r\n\r\n", kind::none, 0, "invalid Content-Length"},
      {"a length that is no number", "GET", kOk + cl + "5x\r\n\r\n", kind::none, 0, "invalid Content-Length"},
      {"an empty length", "GET", kOk + cl + "\r\n\r\n", kind::none, 0, "invalid Content-Length"},
      {"HTTP/1.0, a length", "GET", http10 + cl + "3\r\n\r\n", kind::length, 3, ""},
      {"HTTP/1.0, until close", "GET", http10 + "\r\n", kind::untilClose, 0, ""},
      {"HTTP/1.0, chunked", "GET", http10 + te + "chunked\r\n\r\n", kind::none, 0, codingIn10},
      {"HTTP/1.0, an empty coding list and a length", "GET", http10 + cl + "1\r\n" + te + ",\r\n\r\n",
       kind::none, 0, codingIn10},
      {"HTTP/1.0, HEAD, chunked", "HEAD", http10 + te + "chunked\r\n\r\n", kind::none, 0, codingIn10},
  };
  for (const row& r : rows) {
    for (std::size_t piece : kPieces) {
      SCOPED_TRACE(r.Name + (piece == 1 ? ", byte by byte" : ", whole"));
      const headOutcome head = readHead(r.Head, piece, headParser::kind::head);
      // An ASSERT, since the framing of an unfinished or refused head means nothing; a failure
      // ends the whole test, not just this row.
      ASSERT_EQ(head.Step, step::done);
      // The last argument is true for HTTP/1.0 only, going by the minor version that the parser
      // read.
      const auto framing = wire::framingOf(r.Method, head.Status, head.Fields, head.Minor == 0);
      if (!r.Problem.empty()) {
        EXPECT_EQ(framing, std::unexpected(r.Problem));
        continue;
      }
      // Must come before the two reads below: using -> on a std::expected that holds an error is
      // undefined behaviour. The error text is fetched only when the check fails.
      ASSERT_TRUE(framing.has_value()) << framing.error();
      EXPECT_EQ(framing->Kind, r.Kind);
      EXPECT_EQ(framing->Length, r.Length);
    }
  }
}

}  // namespace
