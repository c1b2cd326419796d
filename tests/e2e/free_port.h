// Temporary folders and free ports for the end-to-end tests and the benchmarks that start
// peers of their own; no test framework here, so that a benchmark can use it too.
#pragma once
#include <string>

std::string temp_dir();
// A TCP and UDP port on 127.0.0.1 that nothing holds now and that no other test process
// is given while this one lives: below the kernel's range for outgoing connections, so
// that no connection takes it either. 0 if none is left.
int free_port();
