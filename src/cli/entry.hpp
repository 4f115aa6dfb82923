#pragma once

#include "text/error.hpp"

namespace cli {

// The entry point: parses the global options, loads the env file, runs the
// command. Returns 0 on success; every failure ends the process through
// exitOnError with status 1.
int run(int argc, char** argv);

// Does nothing for success. For a failure, writes "Error: <message>\n" to
// standard error and ends the process with status 1.
void exitOnError(const text::status& outcome);

// Writes the error line for `err` and ends the process with status 1.
[[noreturn]] void exitOnError(const text::error& err);

}  // namespace cli
