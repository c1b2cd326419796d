// The system information screen from end to end: F9 shows the values of the run over the
// terminal, USERCMD is edited in place, the terminal comes back and the key line's SHIFT
// page names the new user command.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/e2e_support.h"

namespace {

constexpr int ANSI_CYAN = 6, ANSI_WHITE = 7;

class SysinfoE2E : public E2ETest {};

// Row r from column col on: empty where the row is shorter.
std::string row_from(Term &t, int r, std::size_t col) {
    std::string row = term_row(t, r);
    return col < row.size() ? row.substr(col) : std::string();
}

TEST_F(SysinfoE2E, F9ShowsTheRunAndEditsTheUserCommand) {
    std::filesystem::create_directories(dir + "/work");
    start("-a0 -mE72x -b2400 @ECHO=N @TNC=TK @UPLOAD=mail.txt",
          {"KESTRAM_MEMSW=4E 08 00 00 12 00 00 00",
           "KESTRAM_DRIVES=A=" + dir + ";B=" + dir + "/work;C=" + dir + "/gone"});
    term_send(term, "hello");
    ASSERT_TRUE(sim_got("\x11hello"));
    pause(200);
    const std::string before = term_screen(term);

    term_send(term, "\x1b[20~"); // F9
    ASSERT_TRUE(term_wait_text(term, "System Information")) << term_screen(term);
    ASSERT_TRUE(term_wait_text(term, "Disk status"));
    ASSERT_TRUE(term_wait_text(term, "Not ready."));
    EXPECT_EQ(term_row(term, 1), "*Memory SW1-8 : 4EH 08H 00H 00H 12H 00H 00H 00H");
    EXPECT_EQ(term_row(term, 4).substr(0, 36), "0| TNC-2 | kst19   | KESTRAM | OFF |");
    EXPECT_EQ(term_row(term, 5).substr(0, 36), "1| KPC   | nul     |         | ON  |");
    EXPECT_TRUE(term_cell(term, 0, 4).reverse);
    EXPECT_FALSE(term_cell(term, 0, 5).reverse);
    EXPECT_EQ(row_from(term, 4, 60), "*Parity= EVEN");
    EXPECT_EQ(row_from(term, 5, 60), "*Awlen = 7 bit");
    EXPECT_EQ(row_from(term, 6, 60), "*Stop  =1.5 bit");
    EXPECT_EQ(row_from(term, 7, 60), "*Xflow = ON");
    EXPECT_EQ(row_from(term, 8, 60), "*speed = 2400bps.");
    // The start and the current time, both in the clock's form.
    std::string times = term_row(term, 2);
    ASSERT_EQ(times.size(), 75u) << times;
    for (std::size_t col : {11u, 51u}) {
        std::string t = times.substr(col, 24);
        EXPECT_EQ(t[2], ':') << t;
        EXPECT_EQ(t[5], ':') << t;
        EXPECT_EQ(t.substr(12, 1), ".") << t;
        EXPECT_EQ(t.substr(15, 2), ",'") << t;
    }
    EXPECT_EQ(term_row(term, 11).substr(0, 17), "*Upld F :mail.txt");
    EXPECT_EQ(term_row(term, 12).substr(0, 17), "*Dnld F :dnld.doc");
    EXPECT_EQ(row_from(term, 12, 40), "*UserCMD:fe!");
    // The drives of KESTRAM_DRIVES: A: current at its folder, B: at its root, C: missing.
    EXPECT_EQ(term_row(term, 19).substr(0, 2), "A:");
    EXPECT_EQ(row_from(term, 19, 17), "/");
    EXPECT_TRUE(term_cell(term, 0, 19).reverse);
    EXPECT_TRUE(term_cell(term, 1, 19).reverse);
    EXPECT_EQ(term_cell(term, 0, 19).fg, ANSI_CYAN);
    EXPECT_EQ(term_row(term, 20).substr(0, 2), "B:");
    EXPECT_FALSE(term_cell(term, 0, 20).reverse);
    EXPECT_EQ(term_cell(term, 5, 20).fg, ANSI_WHITE);
    EXPECT_EQ(term_row(term, 21), "C:      Not ready.");
    EXPECT_EQ(term_row(term, 22), "");
    CellLook hint = term_cell(term, 53, 0);
    EXPECT_EQ(hint.text, "変");
    EXPECT_TRUE(hint.reverse);
    EXPECT_EQ(hint.fg, ANSI_CYAN);

    // Seven arrows down to USERCMD, SPACE edits it, HOME/CLR empties it, Enter ends the
    // editor and Enter again leaves the screen.
    for (int i = 0; i < 7; i++) term_send(term, "\x1b[B");
    term_send(term, " ");
    pause(100);
    term_send(term, "\x1b[H");
    term_send(term, "ls -l!");
    ASSERT_TRUE(term_wait(term, [&] { return row_from(term, 12, 40) == "*UserCMD:ls -l!<"; }))
        << term_screen(term);
    term_send(term, "\r");
    pause(100);
    term_send(term, "\r");
    EXPECT_TRUE(term_wait(term, [&] { return term_screen(term) == before; }))
        << "before:\n"
        << before << "after:\n"
        << term_screen(term);

    // F11 holds SHIFT: the first SHIFT page, whose f4 names the user command.
    term_send(term, "\x1b[23~");
    EXPECT_TRUE(term_wait(term, [&] {
        return term_row(term, 24).find("ls -l!") != std::string::npos;
    })) << term_row(term, 24);
    term_send(term, "\x1b[23~");
    EXPECT_TRUE(term_wait(term, [&] {
        return term_row(term, 24).find("STAT") != std::string::npos;
    })) << term_row(term, 24);
    // The XON of the start with X-flow on, the typed text, and nothing of the screen.
    EXPECT_EQ(sim_received(sim), "\x11hello");
}

} // namespace
