#pragma once

namespace cli {

// The entry point: parses the global options, loads the env file, runs the
// command. Returns 0 on success; every failure ends the process through
// exitOnError with status 1.
int run(int argc, char** argv);

}  // namespace cli
