// What the viewer's and the range commands' tests share: a terminal with its port on a
// memory line, numbered lines received through the receive path, and the viewer's keys.
#pragma once
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/fkey.h"
#include "history/history.h"
#include "history/viewer.h"
#include "kestram/kestram.h"
#include "kestram/receive.h"
#include "platform/lines/serial.h"
#include "platform/model/textmem.h"
#include "ports/ports.h"
#include "support/harness.h"

// "line 007": the text of numbered line 7.
inline std::string numbered(int n) {
    std::array<char, 16> s{};
    std::snprintf(s.data(), s.size(), "line %03d", n);
    return s.data();
}

// Rows 0 to the last row of the scrolling area, both planes, and the cursor.
struct ScreenShot {
    std::vector<uint8_t> cells;
    int col = 0, row = 0;
    bool operator==(const ScreenShot &) const = default;
};
inline ScreenShot screen_shot() {
    ScreenShot s;
    for (int r = 0; r <= screen_last_row; r++)
        for (int c = 0; c < TEXT_COLS; c++) {
            s.cells.push_back(textmem_char(c, r));
            s.cells.push_back(textmem_attr(c, r));
        }
    s.col = con_col();
    s.row = con_row();
    return s;
}

class HistoryViewTest : public KstTest {
  protected:
    MemoryLine *line = nullptr;
    void SetUp() override {
        KstTest::SetUp();
        console_mode(0);
        history_init();
        line = &test_port(0, "tnc0");
        cur_port = 0;
        fkey_show_set(0);
        con_goto(0, 0);
    }
    void TearDown() override {
        console_mode(1);
        KstTest::TearDown();
    }
    void air(const std::string &s) {
        line->rx.insert(line->rx.end(), s.begin(), s.end());
        while (!line->rx.empty()) receive_poll();
    }
    // Numbered lines from..from + n - 1, each ended by CR LF.
    void receive_lines(int from, int n) {
        std::string s;
        for (int i = from; i < from + n; i++) s += numbered(i) + "\r\n";
        air(s);
    }
    // Keys given to the open viewer; each must leave it open.
    static void keys(const std::string &k) {
        for (char c : k) ASSERT_TRUE(history_view_key(uint8_t(c))) << int(c);
    }
    static int cursor_line() { return history_cursor_line(); }
};

constexpr char ROLL_UP = 0x03, ROLL_DOWN = 0x12, UP = 0x05, DOWN = 0x18;
