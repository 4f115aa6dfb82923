/*
 * Makes the trigger URL by text edits alone: "h/v1//" becomes "h/v1/triggers".
 */
#include "api/endpoint.hpp"

#include "text/trim.hpp"

namespace api {

std::string buildEndpoint(std::string_view baseURL) {
  std::string_view base = text::trim(baseURL);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // An all-slash base leaves just "/triggers".
  return std::string(base) + "/triggers";
}

}  // namespace api
