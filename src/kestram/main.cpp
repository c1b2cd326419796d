// The program's entry.
#include "kestram/kestram.h"

int main(int argc, char **argv) {
    return kestram_main(argc, argv);
}
