// The process-level host services the program uses, in one include: the terminal session
// and the quit, standard output, the waits, the environment and the memory switches.
#pragma once
#include "platform/base/env.h"
#include "platform/system/memsw.h"
#include "platform/system/waits.h"
#include "platform/terminal/console_out.h"
#include "platform/terminal/session.h"
