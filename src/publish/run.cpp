#include "publish/run.hpp"

namespace publish {

// Placeholder until the publish run is in place.
text::status runPublish(const globalOptions&, const publishOptions&) {
  return text::fail("publish: not implemented yet");
}

}  // namespace publish
