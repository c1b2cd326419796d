// Template parts of the harness.
#pragma once
#include "platform/system/system.h"

template <class F> int exit_code_of(F &&body) {
    try {
        body();
    } catch (const ProgramExit &e) {
        return e.code;
    }
    return -1;
}
