#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wire/byte_channel.hpp"
#include "wire/transport.hpp"

// Doubles for the tests and fuzz targets of the wire's framing (HTTP/1.1,
// HTTP/2, SOCKS5) and of the body's codings: a server played from a
// script, a sink that keeps what the exchange delivered, and gzip bodies
// made with zlib itself. Free of GoogleTest, so that the fuzz
// targets use them as the unit tests do; each user checks what the doubles
// recorded.
namespace wirekit {

// The server's side of a connection. Hands out the script's pieces in
// order, each in reads of at most `piece` bytes (a read never joins two
// pieces); after the script, `Filler` over and over in reads of at most
// `FillerPiece` bytes (a server that never stops), else the end of the
// stream. Keeps what the client wrote. Deadlines are not checked here:
// the exchange must do it; reads made when the deadline had passed are
// counted.
class scriptedChannel final : public wire::channel {
 public:
  static constexpr std::size_t kWhole = SIZE_MAX;

  explicit scriptedChannel(std::vector<std::string> script, std::size_t piece = kWhole)
      : FillerPiece(piece), Script(std::move(script)), Piece(piece) {}

  wire::result<void> sendAll(std::string_view data, const wire::deadline&) override {
    Writes.emplace_back(data);
    Sent.append(data);
    return {};
  }

  wire::result<std::size_t> receive(char* buffer, std::size_t size, const wire::deadline& until) override {
    ++Reads;
    if (until && wire::clock::now() >= *until) ++ReadsPastDeadline;
    if (OnReceive) OnReceive();
    while (Next < Script.size() && At == Script[Next].size()) {
      ++Next;
      At = 0;
    }
    std::size_t n = 0;
    if (Next < Script.size()) {
      n = std::min({size, Piece, Script[Next].size() - At});
      std::copy_n(Script[Next].data() + At, n, buffer);
      At += n;
    } else if (!Filler.empty()) {
      if (FillerGiven >= FillerBudget) {
        wire::failure f;
        f.Cause = wire::failureCause::deadlinePassed;  // as the clock would end a server without end
        return std::unexpected(f);
      }
      n = std::min({size, FillerPiece, FillerBudget - FillerGiven});
      fill(buffer, n);
    }
    Total += n;
    return n;
  }

  const std::string& address() const override { return Address; }
  bool endConfirmed() const override { return Confirmed; }

  // What the client wrote, all its writes joined.
  const std::string& written() const { return Sent; }

  // Set before the exchange.
  std::string Filler;                 // sent after the script without end; "" for the end of the stream
  std::size_t FillerPiece;            // the most filler bytes in one read; the script's piece unless set
  std::size_t FillerBudget = kWhole;  // filler bytes after which a read fails as the deadline would
  std::function<void()> OnReceive;    // called at the start of every read, Reads already counted
  bool Confirmed = true;              // the end of the script is the peer's own word for it
  std::string Address = "127.0.0.1:80";

  // Recorded.
  std::vector<std::string> Writes;
  std::string Sent;
  std::size_t Reads = 0;
  std::size_t ReadsPastDeadline = 0;
  std::size_t Total = 0;        // bytes handed to the client, filler included
  std::size_t FillerGiven = 0;  // filler bytes handed to the client

 private:
  // The next `n` bytes of the filler, in runs rather than byte by byte:
  // fuzz targets hand out megabytes of it.
  void fill(char* buffer, std::size_t n) {
    if (Filler.size() == 1) {
      std::fill_n(buffer, n, Filler[0]);
    } else {
      for (std::size_t i = 0; i < n;) {
        const std::size_t at = (FillerGiven + i) % Filler.size();
        const std::size_t run = std::min(n - i, Filler.size() - at);
        std::copy_n(Filler.data() + at, run, buffer + i);
        i += run;
      }
    }
    FillerGiven += n;
  }

  std::vector<std::string> Script;
  std::size_t Piece;
  std::size_t Next = 0;  // the script's piece being handed out
  std::size_t At = 0;    // bytes of it already handed out
};

// A sink that keeps the head and the body, and counts every call out of
// the order an exchange owes it: a second head, body bytes before the head
// or after a refused one. Refuses the head when asked, and stops a body
// longer than `MostBody`.
class recordingSink final : public wire::responseSink {
 public:
  bool onHead(int status, const wire::headerList& headers) override {
    if (Heads > 0 || !Body.empty()) ++OutOfOrder;
    ++Heads;
    Status = status;
    Headers = headers;
    if (OnHead) OnHead();
    return !RefuseHead;
  }
  text::status onBody(std::string_view bytes) override {
    if (Heads != 1 || RefuseHead) ++OutOfOrder;
    if (bytes.empty()) ++EmptyPieces;
    Body.append(bytes);
    if (Body.size() > MostBody) return text::fail("enough");
    return {};
  }

  // Set before the exchange.
  bool RefuseHead = false;
  std::size_t MostBody = SIZE_MAX;
  std::function<void()> OnHead;  // called after the head is kept

  // Recorded.
  int Heads = 0;
  int Status = 0;
  wire::headerList Headers;
  std::string Body;
  int OutOfOrder = 0;
  int EmptyPieces = 0;  // onBody calls with no bytes
};

// `data` compressed into one gzip member at `level` (0 to 9). A zlib that
// cannot do that ends the process: no test means anything without it.
inline std::string gzipOf(std::string_view data, int level = Z_DEFAULT_COMPRESSION) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace wirekit
