// Whether a program gave the terminal back in the modes it found: the input, output and
// local flags, and the control flags unless the program may keep its own (a serial
// line's speed and character size).
#pragma once
#include <gtest/gtest.h>

#include <termios.h>

#include <cstdio>
#include <string>

inline std::string modes_text(const termios &t) {
    char text[64];
    std::snprintf(text, sizeof text, "iflag %x oflag %x cflag %x lflag %x", unsigned(t.c_iflag),
                  unsigned(t.c_oflag), unsigned(t.c_cflag), unsigned(t.c_lflag));
    return text;
}

enum class ControlFlags { Compare, Skip };

inline testing::AssertionResult modes_given_back(int fd, const termios &found,
                                                 ControlFlags control = ControlFlags::Compare) {
    termios now{};
    if (::tcgetattr(fd, &now) != 0) return testing::AssertionFailure() << "no terminal modes";
    if (now.c_iflag == found.c_iflag && now.c_oflag == found.c_oflag &&
        now.c_lflag == found.c_lflag &&
        (control == ControlFlags::Skip || now.c_cflag == found.c_cflag))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "modes " << modes_text(now) << ", found " << modes_text(found);
}
