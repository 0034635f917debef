#pragma once

// The information program of the library: lists the installed providers,
// the built-in types, the hardware or the record layouts. Runs on the
// program's main thread; creates no collector context.

namespace zur::info {

// The whole program: parses `argv`, prints, and returns the exit status.
int Main(int argc, char** argv);

} // namespace zur::info
