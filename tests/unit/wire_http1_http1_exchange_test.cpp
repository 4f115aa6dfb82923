/*
 * Runs wire::exchangeHttp1 and wire::openTunnel against a scriptedChannel that plays the server,
 * and judges them by the outcome, by what a recordingSink received and by the bytes written.
 * Builder functions fill the kAnswers table, which one test replays in several piece sizes; the
 * other tests cover stream ends, request bytes, size limits, deadlines and the tunnel. A run gets
 * its own channel and sink, because both gather state as it goes on. The string constants must
 * stay above the table, since such objects are initialized in order of definition within a source
 * file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/url_host.hpp"
#include "support/wire_kit.hpp"
#include "wire/http1/http1_exchange.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// One HTTP/1.1 exchange and one CONNECT tunnel over a scripted server: its
// answers handed over whole and in pieces down to single bytes.
namespace {

using namespace std::string_literals;
using wire::failureCause;
using wire::wirePhase;
using wirekit::recordingSink;
using wirekit::scriptedChannel;

// Heap in use now, where the C library can tell; 0 elsewhere.
std::size_t heapInUse() {
#if defined(__GLIBC__)
  return mallinfo2().uordblks;
#else
  // HeadLimit takes 0 as "cannot measure" and skips its heap bound.
  return 0;
#endif
}

// Returned by value, so a caller may change its copy: the POST, the deadline and the CONNECT
// requests start from this one.
wire::wireRequest getRequest() {
  wire::wireRequest r;
  r.Method = "GET";
  r.Host = support::urlHost("127.0.0.1", "80");
  r.Target = "/api";
  r.Headers = {{"Host", "127.0.0.1"}};
  return r;
}

// The whole answer, and pieces small enough to cut every line.
constexpr std::size_t kPieces[] = {1, 2, 7, 1 << 20};

// One scripted answer and what the exchange must make of it. Phase tells how far it came:
// beforeHead means that the sink saw no head, so Status stays 0 and Headers empty; inBody means
// that the head was delivered before the failure.
struct answerRow {
  std::string Name;
  std::string Server;
  std::string Failure;  // describeFailure's words; "" for a complete exchange
  wirePhase Phase = wirePhase::complete;
  int Status = 0;
  wire::headerList Headers;
  std::string Body;
};

const std::string kOk = "HTTP/1.1 200 OK\r\n";
const std::string kChunked = kOk + "Transfer-Encoding: chunked\r\n\r\n";
const std::string kMalformed = "malformed HTTP response: ";
const std::string kCut = "unexpected EOF";

// Bytes in server beyond the end of the message must not show in body: in the row "length", a
// Content-Length of 2 cuts "{}extra" down to "{}".
answerRow ok(std::string name, std::string server, int status, wire::headerList headers, std::string body) {
  return {std::move(name),    std::move(server), "", wirePhase::complete, status,
          std::move(headers), std::move(body)};
}
// A malformed answer, refused before the head.
answerRow refused(std::string name, std::string server, std::string words) {
  // The common prefix is added here, so words is just the reason. Nothing may reach the sink, even
  // when an interim head came before the bad one.
  return {std::move(name), std::move(server), kMalformed + words, wirePhase::beforeHead, 0, {}, ""};
}
// A connection that ends early, before the head.
answerRow cut(std::string name, std::string server, std::string failure) {
  return {std::move(name), std::move(server), std::move(failure), wirePhase::beforeHead, 0, {}, ""};
}
// A chunked body that fails after the head.
answerRow badChunks(std::string name, std::string chunks, std::string failure) {
  // The failure comes in full because two kinds occur here: malformed chunks, and a stream that
  // ends early. The head parses in these rows, so status 200 and its header must have been
  // delivered.
  return {std::move(name),
          kChunked + chunks,
          std::move(failure),
          wirePhase::inBody,
          200,
          {{"Transfer-Encoding", "chunked"}},
          ""};
}

// In the row with extensions the sizes 5, 0006 and A are hexadecimal: 5, 6 and 10 bytes make the
// 21 of "hello world0123456789", and the Content-Length of 99 gives way to the chunked coding. The
// overflow row has 17 hex digits, 2 to the power of 64, one more than 64 bits can hold. Scripts
// with a NUL need the s suffix, because a plain literal turned into a string would end at the NUL.
const std::vector<answerRow> kAnswers{
    ok("length", kOk + "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}extra", 200,
       {{"Content-Type", "application/json"}, {"Content-Length", "2"}}, "{}"),
    ok("chunked with extensions and trailers",
       "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\nContent-Length: 99\r\n\r\n"
       "5;name=val ; q=\"a;\\\"b\"\r\nhello\r\n0006\r\n world\r\nA\r\n0123456789\r\n0;last\r\n"
       "X-Trailer: t\r\n folded\r\n\r\n",
       201, {{"Transfer-Encoding", "chunked"}, {"Content-Length", "99"}}, "hello world0123456789"),
    ok("interim heads",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
       "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n",
       201, {{"Content-Length", "0"}}, ""),
    ok("until close", "HTTP/1.0 200 OK\r\n\r\nall of it\r\n", 200, {}, "all of it\r\n"),
    ok("HTTP/1.0 with a length", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nxy", 200,
       {{"Content-Length", "1"}}, "x"),
    ok("obs-fold and white space",
       kOk + "X-Folded: one\r\n \t two \r\n\t\r\nX-Blank:\r\nX-Ows: \t a b \t\r\n\r\n", 200,
       {{"X-Folded", "one two"}, {"X-Blank", ""}, {"X-Ows", "a b"}}, ""),
    ok("LF line ends", "HTTP/1.1 200 OK\nContent-Length: 1\n\nx", 200, {{"Content-Length", "1"}}, "x"),
    ok("LF in a chunked body", kOk + "Transfer-Encoding: chunked\n\n1\nx\n0\n\n", 200,
       {{"Transfer-Encoding", "chunked"}}, "x"),
    ok("no reason, no body", "HTTP/1.1 204\r\nContent-Length: 7\r\n\r\nignored", 204,
       {{"Content-Length", "7"}}, ""),
    ok("empty reason", "HTTP/1.1 304 \r\n\r\n", 304, {}, ""),
    ok("101 is final", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nraw", 101, {{"Upgrade", "x"}},
       ""),
    ok("coding list", kOk + "Transfer-Encoding: ,\r\nTransfer-Encoding: , CHUNKED \r\n\r\n0\r\n\r\n", 200,
       {{"Transfer-Encoding", ","}, {"Transfer-Encoding", ", CHUNKED"}}, ""),
    ok("reason with odd bytes", "HTTP/1.1 599 \xc3\xa9\t!\r\n\r\n", 599, {}, ""),

    refused("other version", "HTTP/9.9 200 OK\r\n\r\n", "invalid status line"),
    refused("lower case", "http/1.1 200 OK\r\n\r\n", "invalid status line"),
    refused("version suffix", "HTTP/1.1x 200 OK\r\n\r\n", "invalid status line"),
    refused("four digits", "HTTP/1.1 2010 OK\r\n\r\n", "invalid status line"),
    refused("two digits", "HTTP/1.1 20 OK\r\n\r\n", "invalid status line"),
    refused("leading zero", "HTTP/1.1 0201 OK\r\n\r\n", "invalid status line"),
    refused("below 100", "HTTP/1.1 099 Low\r\n\r\n", "invalid status line"),
    refused("two spaces", "HTTP/1.1  200 OK\r\n\r\n", "invalid status line"),
    refused("NUL in reason", "HTTP/1.1 200 O\0K\r\n\r\n"s, "invalid status line"),
    refused("bare CR in status line", "HTTP/1.1 200 OK\rX: y\r\n\r\n", "invalid status line"),
    refused("blank line first", "\r\nHTTP/1.1 200 OK\r\n\r\n", "invalid status line"),
    refused("not HTTP", "SSH-2.0-OpenSSH\r\n", "invalid status line"),
    refused("no colon", kOk + "NoColon\r\n\r\n", "invalid header field"),
    refused("space before colon", kOk + "Name : v\r\n\r\n", "invalid header field"),
    refused("empty name", kOk + ": v\r\n\r\n", "invalid header field"),
    refused("name not a token", kOk + "Bad[Name]: v\r\n\r\n", "invalid header field"),
    refused("continuation first", kOk + " cont\r\nX: y\r\n\r\n", "invalid header field"),
    refused("NUL in value", kOk + "X: a\0b\r\n\r\n"s, "invalid header field"),
    refused("bare CR in value", kOk + "X: a\rb\r\n\r\n", "invalid header field"),
    refused("bare CR line", kOk + "\r\r\n\r\n", "invalid header field"),
    refused("status line in head", kOk + "HTTP/1.1 200 OK\r\n\r\n", "invalid header field"),
    refused("interim then bad", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 2x0 Bad\r\n\r\n",
            "invalid status line"),
    refused("gzip coding", kOk + "Transfer-Encoding: gzip, chunked\r\n\r\n", "unsupported transfer coding"),
    refused("chunked twice", kOk + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
            "unsupported transfer coding"),
    refused("identity", kOk + "Transfer-Encoding: identity\r\nContent-Length: 1\r\n\r\nx",
            "unsupported transfer coding"),
    refused("chunked in HTTP/1.0", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
            "Transfer-Encoding in an HTTP/1.0 response"),
    refused("HTTP/1.0 coding with a length",
            "HTTP/1.0 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: ,\r\n\r\nx",
            "Transfer-Encoding in an HTTP/1.0 response"),
    refused("HTTP/1.0 after an HTTP/1.1 interim head",
            "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
            "Transfer-Encoding in an HTTP/1.0 response"),
    refused("conflicting lengths", kOk + "Content-Length: 5\r\nContent-Length: 7\r\n\r\n",
            "conflicting Content-Length values 5 and 7"),
    refused("negative length", kOk + "Content-Length: -1\r\n\r\n", "invalid Content-Length"),
    badChunks("0x", "0x5\r\nhello\r\n0\r\n\r\n", kMalformed + "invalid chunk size"),
    badChunks("sign", "+5\r\nhello\r\n0\r\n\r\n", kMalformed + "invalid chunk size"),
    badChunks("space first", " 5\r\nhello\r\n0\r\n\r\n", kMalformed + "invalid chunk size"),
    badChunks("space before ;", "5 ;a\r\nhello\r\n0\r\n\r\n", kMalformed + "invalid chunk size"),
    badChunks("empty size", "\r\n", kMalformed + "invalid chunk size"),
    badChunks("overflow", "10000000000000000\r\n", kMalformed + "invalid chunk size"),
    badChunks("bare CR in size", "5\rx\r\nhello\r\n", kMalformed + "invalid chunk size"),
    badChunks("extension without name", "5;=x\r\nhello\r\n0\r\n\r\n", kMalformed + "invalid chunk extension"),
    badChunks("NUL in extension", "5;a\0\r\nhello\r\n0\r\n\r\n"s, kMalformed + "invalid chunk extension"),
    badChunks("open quote", "5;a=\"b\r\nhello\r\n0\r\n\r\n", kMalformed + "invalid chunk extension"),
    badChunks("data too long", "5\r\nhelloX\r\n0\r\n\r\n", kMalformed + "invalid chunk end"),
    badChunks("bare CR after data", "5\r\nhello\r0\r\n\r\n", kMalformed + "invalid chunk end"),
    badChunks("bad trailer", "0\r\nBad Trailer\r\n\r\n", kMalformed + "invalid trailer field"),
    badChunks("cut in size", "5", kCut),
    badChunks("cut in data", "5\r\nhel", kCut),
    badChunks("cut before trailers end", "0\r\nX: y\r\n", kCut),

    cut("nothing", "", "server closed the connection without sending a response"),
    cut("cut status line", "HTTP/1.1 200", kCut),
    cut("cut head", kOk + "Content-Length: 5\r\n", kCut),
    cut("cut after interim", "HTTP/1.1 100 Continue\r\n\r\n", kCut),
    {"cut body",
     kOk + "Content-Length: 5\r\n\r\nab",
     kCut,
     wirePhase::inBody,
     200,
     {{"Content-Length", "5"}},
     ""},
};

// Cutting an answer at different places must not change the result. In pieces of one byte a CRLF,
// a chunk size or the blank line arrives split, so a parser that counted on a whole line per read
// would fail here.
TEST(Http1Exchange, AnswersWholeAndInPieces) {
  for (const answerRow& row : kAnswers) {
    for (std::size_t piece : kPieces) {
      SCOPED_TRACE(row.Name + ", pieces of " + std::to_string(piece));
      scriptedChannel server({row.Server}, piece);
      recordingSink sink;
      const wire::wireOutcome outcome = wire::exchangeHttp1(server, getRequest(), sink);
      EXPECT_EQ(outcome.Phase, row.Phase);
      EXPECT_EQ(wire::describeFailure(outcome.Failure), row.Failure);
      // Interim heads are not passed on, so the count is 1 even for the row with a 100 and a 103
      // ahead of its 201.
      EXPECT_EQ(sink.Heads, row.Phase == wirePhase::beforeHead ? 0 : 1);
      EXPECT_EQ(sink.OutOfOrder, 0);
      EXPECT_EQ(sink.Status, row.Status);
      EXPECT_EQ(sink.Headers, row.Headers);
      // A chunked body may have passed some chunks before the broken one.
      if (row.Phase != wirePhase::inBody) {
        EXPECT_EQ(sink.Body, row.Body);
      }
    }
  }
}

// A body that runs to the end of the stream is whole only when the end was
// confirmed (TLS: close_notify); a framed one does not depend on how the
// stream ends.
TEST(Http1Exchange, UnconfirmedEnd) {
  struct row {
    std::string Name;
    std::string Server;
    bool Confirmed;
    std::string Failure;
  };
  const row rows[] = {
      {"until close, confirmed", kOk + "\r\nbody", true, ""},
      {"until close, not confirmed", kOk + "\r\nbody", false, "unexpected EOF"},
      {"until close, empty, not confirmed", kOk + "\r\n", false, "unexpected EOF"},
      {"framed, not confirmed", kOk + "Content-Length: 4\r\n\r\nbody", false, ""},
      {"chunked, not confirmed", kOk + "Transfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n", false, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    scriptedChannel server({r.Server}, 3);
    server.Confirmed = r.Confirmed;
    recordingSink sink;
    const wire::wireOutcome outcome = wire::exchangeHttp1(server, getRequest(), sink);
    EXPECT_EQ(wire::describeFailure(outcome.Failure), r.Failure);
    EXPECT_EQ(outcome.Phase, r.Failure.empty() ? wirePhase::complete : wirePhase::inBody);
    // The sink has the bytes even when the exchange then fails: the unconfirmed row still delivers
    // "body", so a caller must wait for the outcome before it takes a body as whole. The two
    // endings pick out the plain and the chunked scripts that carry "body"; the empty row matches
    // neither.
    EXPECT_EQ(sink.Body, r.Server.ends_with("body") || r.Server.ends_with("\r\n0\r\n\r\n") ? "body" : "");
  }
}

// Target and headers go out as given: the absolute target stays whole, and names keep their letter
// case and order. Nothing is worked out from other fields, so the large row still sends
// "Content-Length: 2" with its 100000 bytes.
TEST(Http1Exchange, RequestBytesAsWritten) {
  wire::wireRequest post = getRequest();
  post.Method = "POST";
  post.Target = "http://127.0.0.1/api/triggers?x=1";
  post.Headers = {{"Host", "127.0.0.1:8080"}, {"Content-Length", "2"}, {"X-Odd-Case", "v a l"}};
  post.Body = "{}";
  const std::string large(100000, 'j');
  wire::wireRequest big = post;
  big.Body = large;
  struct row {
    std::string Name;
    wire::wireRequest Request;
    std::string Bytes;
    // A small body shares one write with the head; the 100000 byte body goes out in a second write
    // instead of being joined to it.
    std::size_t Writes;
  };
  const std::string postHead =
      "POST http://127.0.0.1/api/triggers?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 2\r\n"
      "X-Odd-Case: v a l\r\n\r\n";
  const std::vector<row> rows{
      {"get", getRequest(), "GET /api HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 1},
      {"post", post, postHead + "{}", 1},
      {"large body", big, postHead + large, 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    scriptedChannel server({kOk + "Content-Length: 0\r\n\r\n"}, 1 << 20);
    recordingSink sink;
    EXPECT_EQ(wire::exchangeHttp1(server, r.Request, sink).Phase, wirePhase::complete);
    EXPECT_EQ(server.written(), r.Bytes);
    EXPECT_EQ(server.Writes.size(), r.Writes);
  }
}

// Servers that never stop sending a head, trailers or chunk extensions:
// refused at the limit, having read and kept no more than it and a read.
TEST(Http1Exchange, HeadLimit) {
  constexpr std::size_t kLimit = wire::kResponseHeadLimit;
  // The buffer holds at most the limit and a read; fields kept cost more
  // than their bytes (each charged 32 bytes more, as HTTP/2 counts them).
  constexpr std::size_t kBuffer = kLimit + (1 << 20);
  struct row {
    std::string Name;
    std::string Script;
    std::string Filler;  // sent after the script without end
    std::size_t Read;    // the most bytes read from the server
    std::size_t Heap;    // the most heap the exchange may take
  };
  // One chunk has a size line of 64 bytes with its line end, then 3 bytes of data and line end.
  // Reads may thus pass the limit by about 3/64, less than the tenth allowed below, and the sink
  // keeps 1 byte per 64, less than the fiftieth allowed for heap.
  const std::string extensions = "1;" + std::string(60, 'e') + "\r\nx\r\n";
  // The row "endless head" gets four times the limit in heap because its many tiny fields are
  // stored: 6 bytes on the wire become a name and a value kept apart. Interim heads and trailers
  // are held to the bound of the buffer.
  const std::vector<row> rows{
      {"huge header", kOk + "X-Huge: " + std::string(kLimit, 'a') + "\r\n\r\n", "", kBuffer, kBuffer},
      {"endless status line", "HTTP/1.1 200 ", "reason ", kBuffer, kBuffer},
      {"endless line", kOk + "X-Long: ", "a", kBuffer, kBuffer},
      {"endless head", kOk, "X: y\r\n", kBuffer, 4 * kLimit},
      {"endless interim heads", "", "HTTP/1.1 100 Continue\r\nX: y\r\n\r\n", kBuffer, kBuffer},
      {"endless trailers", kChunked + "0\r\n", "T: y\r\n", kBuffer, kBuffer},
      {"endless chunk extension", kChunked + "1;", "a", kBuffer, kBuffer},
      // Chunk data and its line end are not head bytes; the sink keeps the data.
      {"endless chunk extensions", kChunked, extensions, kBuffer + kLimit / 10, kBuffer + kLimit / 50},
  };
  for (const row& r : rows) {
    for (std::size_t piece : {std::size_t{1000}, std::size_t{1} << 20}) {
      SCOPED_TRACE(r.Name + ", pieces of " + std::to_string(piece));
      scriptedChannel server({r.Script}, piece);
      server.Filler = r.Filler;
      std::size_t peakHeap = 0;
      // Sampled during the exchange, on receive, because a measurement after the return would miss
      // memory already freed.
      server.OnReceive = [&] { peakHeap = std::max(peakHeap, heapInUse()); };
      recordingSink sink;
      // Taken once the channel and the sink exist, so that the script, in the first row longer
      // than the limit itself, is not charged to the exchange.
      const std::size_t heapBefore = heapInUse();
      const wire::wireOutcome outcome = wire::exchangeHttp1(server, getRequest(), sink);
      // The scripts break no syntax rule before the limit, so size must be the cause. Without a
      // limit the filler would keep the exchange reading and this call would not return.
      EXPECT_EQ(outcome.Failure.Cause, failureCause::responseHeadTooLarge);
      // One more piece is allowed, since the limit can be noticed just after the piece that
      // crosses it has arrived.
      EXPECT_LE(server.Total, r.Read + piece);
      if (heapBefore != 0) {
        EXPECT_LE(peakHeap - heapBefore, r.Heap);
      }
    }
  }
}

// A deadline that passes while the whole answer waits in the buffer still
// ends the exchange, before the head and inside the body.
TEST(Http1Exchange, DeadlineWithDataBuffered) {
  const std::string answer = kOk + "Content-Length: 5\r\n\r\nhello";
  struct row {
    std::string Name;
    bool InBody;
    wirePhase Phase;
  };
  for (const row& r :
       {row{"before the head", false, wirePhase::beforeHead}, row{"in the body", true, wirePhase::inBody}}) {
    SCOPED_TRACE(r.Name);
    wire::wireRequest request = getRequest();
    request.Deadline = wire::clock::now() + std::chrono::hours(1);
    scriptedChannel server({answer}, 1 << 20);
    recordingSink sink;
    // Moves the deadline of the request while the exchange runs, which takes effect because the
    // exchange looks at the same object again. The row decides whether this happens in the sink's
    // head callback or on receive; until then the deadline is an hour away, so the request can be
    // written.
    const auto pass = [&] { request.Deadline = wire::clock::now() - std::chrono::seconds(1); };
    (r.InBody ? sink.OnHead : server.OnReceive) = pass;
    const wire::wireOutcome outcome = wire::exchangeHttp1(server, request, sink);
    EXPECT_EQ(outcome.Phase, r.Phase);
    EXPECT_EQ(wire::describeFailure(outcome.Failure), "context deadline exceeded");
    // The whole answer had been read, so the failure comes from a look at the clock and not from
    // waiting for more bytes.
    EXPECT_EQ(server.Total, answer.size());
    EXPECT_EQ(sink.Body, "");
  }
}

// A deadline in the past must stop the exchange before its first write. Nothing written and
// nothing read show that the server saw no part of the request.
TEST(Http1Exchange, DeadlinePassedBeforeWriting) {
  wire::wireRequest request = getRequest();
  request.Deadline = wire::clock::now() - std::chrono::seconds(1);
  scriptedChannel server({kOk + "Content-Length: 0\r\n\r\n"}, 1 << 20);
  recordingSink sink;
  const wire::wireOutcome outcome = wire::exchangeHttp1(server, request, sink);
  EXPECT_EQ(outcome.Failure.Cause, failureCause::deadlinePassed);
  EXPECT_TRUE(server.Writes.empty());
  EXPECT_EQ(server.Total, 0U);
}

// A channel that the test keeps while the code under test owns this one.
class borrowedChannel final : public wire::channel {
 public:
  // openTunnel takes ownership of its channel, so it gets this wrapper; destroying that leaves the
  // wrapped channel alive for later checks. The wrapped channel must outlive the wrapper, which
  // holds just a reference.
  explicit borrowedChannel(wire::channel& c) : C(c) {}
  wire::result<void> sendAll(std::string_view data, const wire::deadline& until) override {
    return C.sendAll(data, until);
  }
  wire::result<std::size_t> receive(char* buffer, std::size_t size, const wire::deadline& until) override {
    return C.receive(buffer, size, until);
  }
  const std::string& address() const override { return C.address(); }

 private:
  wire::channel& C;
};

// Everything the tunnel yields until the end of its stream.
std::string drain(wire::channel& c) {
  std::string all;
  // Smaller than what the scripts send behind the head, so the tunnel must keep bytes that it read
  // along with the head and give them out in parts.
  char buffer[3];
  for (;;) {
    auto n = c.receive(buffer, sizeof buffer, std::nullopt);
    // An error and an end of stream both stop the loop; the caller finds lost bytes by comparing
    // the text.
    if (!n || *n == 0) return all;
    all.append(buffer, *n);
  }
}

// After a 200 the stream belongs to the tunnel, so the Content-Length of 5 in the first row is not
// applied and the 9 bytes behind the head come through. A 100 is skipped, while 101 and 407 are
// final and refuse the tunnel with their number in the failure.
TEST(Http1Exchange, Tunnel) {
  struct row {
    std::string Name;
    std::string Server;
    std::string Failure;  // "" when the tunnel opens
    std::string Through;  // what the tunnel then yields
  };
  const std::vector<row> rows{
      {"200", "HTTP/1.1 200 Connection established\r\nContent-Length: 5\r\n\r\n\x16\x03\x01 hello", "",
       "\x16\x03\x01 hello"},
      {"100 then 200", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\nrest", "", "rest"},
      {"407", "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
       "proxy: CONNECT tunnel failed, response 407", ""},
      {"101", "HTTP/1.1 101 Switching Protocols\r\n\r\n", "proxy: CONNECT tunnel failed, response 101", ""},
      {"2000", "HTTP/1.1 2000 OK\r\n\r\n", kMalformed + "invalid status line", ""},
      {"bad field", "HTTP/1.1 200 OK\r\nBad Field\r\n\r\n", kMalformed + "invalid header field", ""},
      {"nothing", "", "server closed the connection without sending a response", ""},
  };
  wire::wireRequest request = getRequest();
  request.Host = support::urlHost("[::1]", "443");
  // These fields go into the CONNECT request, while the headers and target set by getRequest do
  // not. The expected bytes take both the target and the Host field from request.Host, with the
  // brackets of the IPv6 address kept.
  request.ProxyHeaders = {{"Proxy-Authorization", "Basic dTpw"}};
  for (const row& r : rows) {
    for (std::size_t piece : kPieces) {
      SCOPED_TRACE(r.Name + ", pieces of " + std::to_string(piece));
      scriptedChannel server({r.Server}, piece);
      auto tunnel = wire::openTunnel(std::make_unique<borrowedChannel>(server), request);
      EXPECT_EQ(server.written(),
                "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\nProxy-Authorization: Basic dTpw\r\n\r\n");
      if (!tunnel) {
        EXPECT_EQ(wire::describeFailure(tunnel.error()), r.Failure);
        continue;
      }
      // Catches a tunnel that opens where a refusal was expected; the branch above catches the
      // reverse, since the words of a real failure do not match "".
      EXPECT_EQ(r.Failure, "");
      EXPECT_EQ(drain(**tunnel), r.Through);
      // Compares the addresses of the two strings, so the tunnel must hand on the very object of
      // the channel underneath and not an equal copy.
      EXPECT_EQ(&(*tunnel)->address(), &server.address());
    }
  }
}

}  // namespace
