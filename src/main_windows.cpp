#include "cli/entry.hpp"
#include "platform/arguments.hpp"

// Windows hands the arguments over in UTF-16 (the plain main would get them
// in the ANSI code page, losing what it cannot show); the program works in
// UTF-8, so they are converted once here.
int wmain(int argc, wchar_t** argv) {
  platform::narrowArguments args(argc, argv);
  return cli::run(args.count(), args.values());
}
