#pragma once

#include "wire/byte_channel.hpp"
#include "wire/transport.hpp"

// One request over HTTP/2, for a transport that frames HTTP itself.
namespace wire {

// Runs `request` as stream 1 of a new HTTP/2 connection on `c`, a TLS
// session on which the server selected "h2": the connection preface, the
// request's head and body, the response's head and body to `sink`. The
// connection serves this one request; on a connection error the server is
// told why (GOAWAY) before the exchange ends.
wireOutcome exchangeHttp2(channel& c, const wireRequest& request, responseSink& sink);

}  // namespace wire
