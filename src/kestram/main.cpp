// The program's entry.
#include "kestram/kestram.h"
#include "kestram/params.h"
#include "platform/system/system.h"

int main(int argc, char **argv) {
    // Before anything is opened, so that no serial line becomes standard input or output.
    if (!host_open_standard_files()) return 1;
    // --help and --version are for anyone, a pipe or a script too.
    if (command_line_info(argc, argv) == 0) return 0;
    if (!host_has_terminal()) return 1;
    return kestram_main(argc, argv);
}
