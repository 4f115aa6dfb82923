#include "cli/entry.hpp"
#include "platform/name_sources.hpp"

int main(int argc, char** argv) {
  platform::useBuiltInNameSources();
  return cli::run(argc, argv);
}
