// kestram-naplps: the NAPLPS decoder that the terminal hands its pictures to.
#include "naplps/app.h"

int main(int argc, char **argv) {
    return napapp_main(argc, argv);
}
