// Puts every module back into its power-on state, for tests that run the program's
// own code in-process one after another.
#include "console/console.h"
#include "console/fkey.h"
#include "console/window.h"
#include "history/history.h"
#include "history/viewer.h"
#include "kestram/kestram.h"
#include "kestram/keypath.h"
#include "kestram/receive.h"
#include "kestram/settings.h"
#include "platform/lines/serial.h"
#include "platform/model/condev.h"
#include "platform/system/system.h"
#include "platform/terminal/keyboard.h"
#include "ports/ports.h"
#include "tnc/naplps.h"
#include "transfer/download.h"
#include "transfer/textsend.h"
#include "transfer/upload.h"
#include "utilities/printer.h"

void program_reset() {
    serial_memory_reset();
    key_script_clear();
    condev_reset();
    host_memory_switches_load();
    console_reset();
    window_reset();
    fkey_reset();
    settings_reset();
    ports_reset();
    history_reset();
    viewer_reset();
    receive_reset();
    keypath_reset();
    textsend_reset();
    download_reset();
    upload_reset();
    printer_reset();
    naplps_reset();
    lt_mode = 0;
    start_clock = ClockRecord{};
}
