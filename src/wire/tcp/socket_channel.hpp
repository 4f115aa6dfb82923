#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "wire/byte_channel.hpp"
#include "wire/tcp/tcp.hpp"

// A connected TCP socket as a channel: the loops that send and receive, with
// their deadline checks and their failures, written once over the few calls
// each system makes itself.
namespace wire {

// The channel over `socket`, named `address` ("1.2.3.4:80") in messages.
// Every call first looks at the deadline, whether or not it would block, so
// that a peer that keeps the stream busy cannot hold the caller past it.
std::unique_ptr<channel> socketChannel(std::unique_ptr<systemSocket> socket, std::string address);

}  // namespace wire
