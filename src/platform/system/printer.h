// The printer on the host: a command fed through a pipe, or a file appended to, named by
// KESTRAM_PRINTER. Writing never blocks the terminal; a printer that fails drops bytes.
//
// KESTRAM_PRINTER:
//   "|command"  the command runs through /bin/sh -c with a pipe to its standard input
//               (its standard output and error go to /dev/null unless it redirects them),
//               for example "|lpr" or "|cat >> ~/kestram.prn"; it starts as every
//               child program does (child.h), in a process group of its own;
//   a path      the file (or device, or FIFO with a reader) is appended to;
//   unset/empty every byte is dropped.
// A job opens with its first byte and ends when the echo is switched off (the pipe is
// closed once its queue has drained, so that "|lpr" prints each job) and at the end of the
// run. Bytes the printer cannot take at once wait in a queue of PRINTER_QUEUE_CAP bytes;
// beyond that the oldest are dropped. A command that cannot run or stops reading, or a
// file that fails, turns the job into a sink that drops every byte until the job ends.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr std::size_t PRINTER_QUEUE_CAP = std::size_t(1) << 20;

enum class PrinterState { Closed, Open, Sink };
// What the program should tell the operator, once per event.
enum class PrinterNotice { None, Overflow, Failed };

void host_printer_write(const uint8_t *data, std::size_t n); // never blocks
void host_printer_pump();    // writes what is queued, reaps ended commands; never blocks
void host_printer_end_job(); // the job ends once its queue has drained
// End of the run: waits at most wait_ms for the queue to drain and the command to end.
void host_printer_close(int wait_ms);
int host_printer_poll_fd(); // fd to wait on for POLLOUT while bytes are queued; else -1
PrinterNotice host_printer_take_notice();
PrinterState host_printer_state();
std::size_t host_printer_queued();
void host_printer_reset(); // tests: everything closed, a running command killed and reaped
