#pragma once

// How the program's host lookups are made. Called first thing in main.
namespace platform {

// In the static Linux program, host lookups use glibc's built-in "files"
// and "dns" sources alone (/etc/hosts, then the servers of
// /etc/resolv.conf), whatever /etc/nsswitch.conf names: a static glibc
// would load the modules named there, and a module of another glibc aborts
// the process. Elsewhere the system's own configuration holds and this does
// nothing.
void useBuiltInNameSources();

}  // namespace platform
