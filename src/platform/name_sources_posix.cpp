#include "platform/name_sources.hpp"

#ifdef ORVANTA_STATIC
#include <nss.h>
#endif

namespace platform {

void useBuiltInNameSources() {
#ifdef ORVANTA_STATIC
  // Before any lookup: glibc reads nsswitch.conf for a database once, on
  // its first use, and keeps the sources set here in its place.
  __nss_configure_lookup("hosts", "files dns");
#endif
}

}  // namespace platform
