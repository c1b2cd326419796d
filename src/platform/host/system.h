// The process-level host services the program uses, in one include: the terminal session
// and the quit, standard output, the waits, the environment and the memory switches.
#pragma once
#include "platform/host/console_out.h"
#include "platform/host/memsw.h"
#include "platform/host/session.h"
#include "platform/host/waits.h"
