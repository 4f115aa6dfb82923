#include "http/request_headers.hpp"

#include <algorithm>

#include "version.hpp"

namespace http {

wire::headerList wireHeaders(const clientHeaders& own, wire::headerList system) {
  // Stable, so that the order is fixed whatever order the fields were set in.
  std::ranges::stable_sort(system, {}, &wire::header::Name);
  wire::headerList block;
  block.reserve(system.size() + 4);
  block.push_back({"Host", own.Host});
  block.push_back({"User-Agent", own.UserAgent});
  if (own.ContentLength) block.push_back({"Content-Length", std::to_string(*own.ContentLength)});
  for (wire::header& h : system) block.push_back(std::move(h));
  block.push_back({"Accept-Encoding", "gzip"});
  return block;
}

std::string userAgent() { return std::string("orvanta-trigger/") + kOrvantaVersion; }

}  // namespace http
