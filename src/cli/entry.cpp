#include "cli/entry.hpp"

namespace cli {

int run(int, char**) { return 1; }

}  // namespace cli
