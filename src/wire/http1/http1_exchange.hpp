#pragma once

#include <expected>
#include <memory>

#include "wire/byte_channel.hpp"
#include "wire/transport.hpp"

// One request over HTTP/1.1 and the CONNECT tunnel through a proxy, for a
// transport that frames HTTP itself. Answers are read strictly
// (wire/http1/response_head.hpp); a malformed one fails with malformedResponse
// and never reaches the sink as a success. All the heads of one exchange,
// interim ones included, its trailers and its chunk extensions count
// against kResponseHeadLimit together.
namespace wire {

// Writes `request` on `c` (request line, the header block exactly as given,
// then the body) and reads the answer: interim 1xx heads skipped (101 is
// final), the final head to sink.onHead, the body by Content-Length,
// chunked, or until close (none for 1xx/204/304), trailers read and dropped.
wireOutcome exchangeHttp1(channel& c, const wireRequest& request, responseSink& sink);

// Asks the proxy on `c` for a tunnel to request.Host
// (CONNECT with Host and request.ProxyHeaders only) and reads its answer
// as strictly: interim 1xx heads skipped, a 2xx opens the tunnel, anything
// else is tunnelRefused ("CONNECT tunnel failed, response N"). The returned
// channel first yields the bytes that followed the proxy's answer, then
// reads from `c`.
result<std::unique_ptr<channel>> openTunnel(std::unique_ptr<channel> c, const wireRequest& request);

}  // namespace wire
