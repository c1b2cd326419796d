// The shell and the user command in-process: what reaches the interpreter for what the
// operator types or USERCMD holds, the stand-in for the default editor "fe", ESC at the
// prompt, the wait of system parameter 2, and the screen and keys given back.
#include "utilities/shell.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "kestram/escape.h"
#include "kestram/kestram.h"
#include "kestram/params.h"
#include "kestram/settings.h"
#include "platform/base/charset.h"
#include "platform/model/condev.h"
#include "platform/model/textmem.h"
#include "platform/system/child.h"
#include "platform/system/system.h"
#include "platform/terminal/keyboard.h"
#include "support/harness.h"
#include "support/tempdir.h"

namespace {

// Sets or unsets variables for the test and puts them back after it.
class Env {
  public:
    ~Env() {
        for (auto &[name, was] : saved_) {
            if (was)
                setenv(name.c_str(), was->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    void set(const char *name, const char *value) {
        if (!saved_.contains(name)) {
            const char *v = std::getenv(name);
            saved_[name] = v != nullptr ? std::optional<std::string>(v) : std::nullopt;
        }
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

struct Screen {
    std::vector<uint8_t> cells;
    bool operator==(const Screen &) const = default;
};

Screen screen_now() {
    Screen s;
    for (int row = 0; row < TEXT_ROWS; row++)
        for (int col = 0; col < TEXT_COLS; col++) {
            s.cells.push_back(*text_char_at(col, row));
            s.cells.push_back(*(text_char_at(col, row) + 1));
            s.cells.push_back(*text_attr_at(col, row));
        }
    return s;
}

std::vector<uint8_t> installed_keys() {
    const uint8_t *k = condev_keys();
    return {k, k + KEYS_SIZE};
}

bool shows(const std::string &utf8) {
    return screen_dump().find(utf8) != std::string::npos;
}

const std::string PRESS_ANY_KEY = "何かキーを押して下さい";

class Shell : public KstTest {
  protected:
    Env env;
    TempDir dir;
    std::vector<std::vector<std::string>> runs; // the argument lists handed to the host
    std::string screen_at_run;                  // the screen as the program started

    void SetUp() override {
        KstTest::SetUp();
        host_terminal_begin(); // standard output through the console, as in a run
        settings_defaults();
        env.set("COMSPEC", nullptr);
        env.set("SHELL", "/bin/sh");
        env.set("VISUAL", nullptr);
        env.set("EDITOR", nullptr);
        env.set("PATH", dir.root().c_str()); // no "fe" unless a test puts one there
        child_set_hook([this](const std::vector<std::string> &argv) {
            runs.push_back(argv);
            screen_at_run = screen_dump();
            return ChildResult{ChildEnd::Exited, 0};
        });
        con_goto(0, 5);
        con_puts("TERMINAL TEXT");
    }
    void TearDown() override {
        child_set_hook(nullptr);
        KstTest::TearDown();
    }
    // The command line the interpreter got; "" for none, "(alone)" for no -c.
    std::string ran() const {
        if (runs.empty()) return "";
        const auto &a = runs.back();
        if (a.size() == 3 && a[0] == "/bin/sh" && a[1] == "-c") return a[2];
        if (a.size() == 1 && a[0] == "/bin/sh") return "(alone)";
        std::string all = "?";
        for (const auto &w : a) all += " [" + w + "]";
        return all;
    }
    void put_fe_on_path() {
        std::string fe = dir / "fe";
        std::ofstream(fe) << "#!/bin/sh\n";
        ASSERT_EQ(chmod(fe.c_str(), 0755), 0);
    }
};

// ESC ! through the dispatcher: each line reaches the interpreter with its words, the
// screen and the terminal's keys come back, and nothing waits with system parameter 2
// at N.
TEST_F(Shell, TypedLineReachesTheInterpreter) {
    struct Case {
        const char *typed;
        const char *ran;
    } cases[] = {
        {"echo hi\r", "echo hi"},
        {"  dir\t a:  \r", "dir a:"},       // words joined by one blank
        {"\r", "(alone)"},                  // interactive
        {"   \r", "(alone)"},               // white space is no word
        {"fe x.txt\r", "fe x.txt"},         // typed, not a setting: run as given
        {"\x82\xa0 y\r", "\xE3\x81\x82 y"}, // Shift-JIS is never white space; UTF-8 to sh
    };
    key_script_bytes("7"); // no command: the terminal's state to compare with
    escape_command();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        runs.clear();
        Screen before = screen_now();
        std::vector<uint8_t> keys = installed_keys();
        key_script_bytes(std::string("!") + c.typed);
        EXPECT_EQ(escape_command(), -1);
        EXPECT_EQ(ran(), c.ran);
        EXPECT_EQ(screen_now(), before);
        EXPECT_EQ(installed_keys(), keys);
        key_script_clear();
    }
}

TEST_F(Shell, PromptAndWhatIsTypedStandBeforeTheProgramRuns) {
    con_goto(3, 7);
    key_script_bytes("echo hi\r");
    shell_command();
    EXPECT_NE(screen_at_run.find("   shell>echo hi"), std::string::npos) << screen_at_run;
    EXPECT_EQ(ran(), "echo hi");
}

TEST_F(Shell, EscAtThePromptRunsNothingAndDoesNotWait) {
    con_options.after_wait = 2;
    Screen before = screen_now();
    key_script_bytes("touch x\x1b"); // no key left for a wait: one would throw
    shell_command();
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(screen_now(), before);
}

// System parameter 2: K waits for a key at the prompt, T two seconds (and a key typed
// meanwhile brings the prompt), N goes on at once.
TEST_F(Shell, WaitAfterTheProgram) {
    con_options.after_wait = 2;
    key_script_bytes("echo hi\r");
    EXPECT_THROW(shell_command(), KeysExhausted) << "the wait asks for a key";
    EXPECT_TRUE(shows(PRESS_ANY_KEY)) << screen_dump();
    EXPECT_EQ(ran(), "echo hi");

    program_reset();
    settings_defaults();
    Screen before = screen_now();
    con_options.after_wait = 2;
    key_script_bytes("echo hi\r ");
    shell_command();
    EXPECT_EQ(screen_now(), before) << "the key ends the wait and the screen is back";
    EXPECT_EQ(key_poll(), -1) << "the key was the wait's";

    con_options.after_wait = 1;
    test_delays.clear();
    key_script_bytes("true\r");
    shell_command();
    EXPECT_GE(total_delay(), 200000) << "two seconds";
    EXPECT_FALSE(shows(PRESS_ANY_KEY));

    con_options.after_wait = 0;
    test_delays.clear();
    key_script_bytes("true\r");
    shell_command();
    EXPECT_EQ(total_delay(), 0);
}

// ESC Z: what USERCMD holds, with or without the prompt for arguments, and the default
// "fe" standing in for the operator's editor only while no program "fe" is on the PATH.
TEST_F(Shell, UserCommand) {
    struct Case {
        const char *usercmd; // nullptr: the default, untouched
        const char *typed;
        const char *visual, *editor;
        bool fe_on_path;
        const char *ran;
        const char *prompt; // shown as the program starts; nullptr: no prompt
    } cases[] = {
        {nullptr, "", "myvis -f", "myed", false, "myvis -f", nullptr},
        {nullptr, "", nullptr, "myed", false, "myed", nullptr},
        {nullptr, "", nullptr, nullptr, false, "vi", nullptr},
        {nullptr, "", "  ", "myed", false, "myed", nullptr}, // white space is no setting
        {nullptr, "", "myvis", nullptr, true, "fe", nullptr},
        {"fe!", "", "myvis", nullptr, false, "fe", nullptr}, // the operator's: as given
        {"vi", "a.txt\r", "myvis", nullptr, false, "vi a.txt", "shell>vi a.txt"},
        {"vi", "b\x1b", nullptr, nullptr, false, "vi b", "shell>vi b"}, // ESC runs it too
        {"", "ls  -l\r", nullptr, nullptr, false, "ls -l", "shell> ls  -l"},
        {"fe", "z\r", "myvis", nullptr, false, "fe z", "shell>fe z"},
        // A setting's control characters are shown, never acted on.
        {"vi\x1b[2J", "\r", nullptr, nullptr, false, "vi\x1b[2J", "shell>vi[[2J"},
        {"!", "", nullptr, nullptr, false, "(alone)", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.usercmd ? c.usercmd : "(default)") + " " + c.typed);
        program_reset();
        settings_defaults();
        runs.clear();
        std::remove((dir / "fe").c_str());
        if (c.fe_on_path) put_fe_on_path();
        env.set("VISUAL", c.visual);
        env.set("EDITOR", c.editor);
        if (c.usercmd != nullptr) apply_keyword((std::string("USERCMD=") + c.usercmd).c_str());
        Screen before = screen_now();
        key_script_bytes(c.typed);
        user_command();
        EXPECT_EQ(ran(), c.ran);
        if (c.prompt != nullptr)
            EXPECT_NE(screen_at_run.find(c.prompt), std::string::npos) << screen_at_run;
        else
            EXPECT_EQ(screen_at_run.find("shell>"), std::string::npos) << screen_at_run;
        EXPECT_EQ(key_poll(), -1) << "every typed key was the command's";
        EXPECT_EQ(screen_now(), before);
    }
}

// The longest USERCMD without "!": the blank still fits and nothing more can be typed.
TEST_F(Shell, LongestUserCommandLeavesNoRoomForArguments) {
    std::string cmd(127, 'a');
    apply_keyword(("USERCMD=" + cmd).c_str());
    key_script_bytes("xyz\r");
    user_command();
    EXPECT_EQ(ran(), cmd);
}

// run_command takes the EDITOR's line of the history's Cut & Edit: the default "fe"
// stands in for the operator's editor, a given one is run as given; the line is split.
TEST_F(Shell, RunCommandWithTheEditorLine) {
    env.set("EDITOR", "myed");
    char line[] = "fe  cut.txt";
    run_command(line);
    EXPECT_EQ(ran(), "myed cut.txt");
    EXPECT_EQ(std::memcmp(line, "fe\0\0cut.txt", sizeof line), 0) << "split in place";

    apply_keyword("EDITOR=fe");
    char given[] = "fe cut.txt";
    run_command(given);
    EXPECT_EQ(ran(), "fe cut.txt");

    program_reset();
    settings_defaults();
    put_fe_on_path();
    char found[] = "fe cut.txt";
    run_command(found);
    EXPECT_EQ(ran(), "fe cut.txt") << "the real fe when there is one";
}

TEST_F(Shell, SplitWords) {
    char text[] = " a bc\t\r\nd\v\fe ";
    char *list[3] = {};
    EXPECT_EQ(split_words(text, list, 3), 4) << "every word counted";
    EXPECT_STREQ(list[0], "a");
    EXPECT_STREQ(list[1], "bc");
    EXPECT_EQ(list[2], nullptr) << "room for two and the null";
    EXPECT_EQ(std::memcmp(text, "\0a\0bc\0\0\0d\0\0e\0", sizeof text), 0);

    char none[] = " \t ";
    char *one[1] = {text};
    EXPECT_EQ(split_words(none, one, 1), 0);
    EXPECT_EQ(one[0], nullptr);
}

} // namespace
