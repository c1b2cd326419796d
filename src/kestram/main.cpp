// The program's entry.
#include "kestram/kestram.h"
#include "platform/system/system.h"

int main(int argc, char **argv) {
    // Before anything is opened, so that no serial line becomes standard input or output.
    if (!host_open_standard_files()) return 1;
    return kestram_main(argc, argv);
}
