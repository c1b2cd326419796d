// End-to-end support over forkpty and libvterm.
#include "e2e/e2e_support.h"
#include "support/file_util.h"
#include "support/utf8_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : int(left.count());
}

// Reads what is there within timeout_ms; false at the end of the program's output.
bool pump(Term &t, int timeout_ms) {
    if (t.fd < 0) return false;
    pollfd p{t.fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r <= 0) return true;
    char buf[65536];
    ssize_t n = ::read(t.fd, buf, sizeof buf);
    if (n <= 0) {
        ::close(t.fd);
        t.fd = -1;
        return false;
    }
    t.raw.append(buf, std::size_t(n));
    vterm_input_write(t.vt, buf, std::size_t(n));
    return true;
}

// Everything libvterm would type (answers, keys) so far, taken away.
std::string typed_by_vterm(VTerm *vt) {
    std::string s;
    char buf[256];
    for (std::size_t n; (n = vterm_output_read(vt, buf, sizeof buf)) > 0;) s.append(buf, n);
    return s;
}

std::string lock_dir_now; // the running test's lock folder; empty until asked for

void lock_dir_remove() {
    std::error_code ec;
    if (!lock_dir_now.empty()) std::filesystem::remove_all(lock_dir_now, ec);
    lock_dir_now.clear();
}

class LockDirRemover : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override { lock_dir_remove(); }
    void OnTestProgramEnd(const ::testing::UnitTest &) override { lock_dir_remove(); }
};

// Listening from before main: the folder goes at the end of each test, after its TearDown.
const bool lock_dir_remover_added = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new LockDirRemover);
    return true;
}();

} // namespace

struct TermProps {
    bool altscreen = false;
    int mouse = VTERM_PROP_MOUSE_NONE;
    bool cursor_visible = true;
};

namespace {

int on_termprop(VTermProp prop, VTermValue *val, void *user) {
    auto *p = static_cast<TermProps *>(user);
    if (prop == VTERM_PROP_ALTSCREEN) p->altscreen = val->boolean != 0;
    if (prop == VTERM_PROP_MOUSE) p->mouse = val->number;
    if (prop == VTERM_PROP_CURSORVISIBLE) p->cursor_visible = val->boolean != 0;
    return 1;
}

} // namespace

TermModes term_modes(Term &t) {
    TermModes m;
    if (t.vt == nullptr || t.props == nullptr) return m;
    m.altscreen = t.props->altscreen;
    m.cursor_visible = t.props->cursor_visible;
    (void)typed_by_vterm(t.vt);
    vterm_keyboard_start_paste(t.vt);
    m.bracketed_paste = !typed_by_vterm(t.vt).empty();
    vterm_keyboard_end_paste(t.vt);
    (void)typed_by_vterm(t.vt);
    vterm_keyboard_key(t.vt, VTERM_KEY_KP_0, VTERM_MOD_NONE);
    m.app_keypad = typed_by_vterm(t.vt) != "0";
    vterm_keyboard_key(t.vt, VTERM_KEY_UP, VTERM_MOD_NONE);
    m.app_cursor_keys = typed_by_vterm(t.vt) == "\x1bOA";
    // (libvterm types a click whatever the mode: only its report of the mode tells.)
    m.mouse = t.props->mouse != VTERM_PROP_MOUSE_NONE;
    return m;
}

std::string term_lock_dir() {
    if (lock_dir_now.empty()) lock_dir_now = temp_dir();
    return lock_dir_now;
}

std::string term_note_modes(const std::string &path) {
    return "stty -g > " + path + " && ";
}

bool term_noted_modes(const std::string &path, termios &out) {
    // stty -g: the input, output, control and local modes first, in hexadecimal.
    std::istringstream fields(file_bytes(path));
    std::string field;
    out = termios{};
    for (tcflag_t *flag : {&out.c_iflag, &out.c_oflag, &out.c_cflag, &out.c_lflag}) {
        if (!std::getline(fields, field, ':') || field.empty()) return false;
        char *end = nullptr;
        *flag = tcflag_t(std::strtoul(field.c_str(), &end, 16));
        if (*end != '\0') return false;
    }
    return true;
}

Sim sim_start(const std::vector<std::string> &extra) {
    Sim s;
    s.dir = temp_dir();
    s.link = s.dir + "/tnc";
    s.log = s.dir + "/received";
    s.pid = ::fork();
    if (s.pid == 0) {
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        std::vector<std::string> args = {TNCSIM_BIN, "--link", s.link, "--log", s.log};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (::access(s.link.c_str(), F_OK) != 0 && ms_left(deadline) > 0) ::usleep(2000);
    return s;
}

void sim_stop(Sim &s) {
    if (s.pid > 0) {
        ::kill(s.pid, SIGTERM);
        ::waitpid(s.pid, nullptr, 0);
        s.pid = -1;
    }
    std::error_code ec;
    if (!s.dir.empty()) std::filesystem::remove_all(s.dir, ec);
}

std::string file_bytes(const std::string &path) {
    return read_file(path);
}

std::string sim_received(const Sim &s) {
    return file_bytes(s.log);
}

Term term_start(const std::string &shell_command, const std::vector<std::string> &env) {
    Term t;
    const std::string lock_dir = term_lock_dir();
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    t.pid = ::forkpty(&t.fd, nullptr, nullptr, &ws);
    if (t.pid == 0) {
        ::setenv("LANG", "C.UTF-8", 1);
        ::setenv("TERM", "xterm-256color", 1);
        ::setenv("KESTRAM_LOCKDIR", lock_dir.c_str(), 1);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_CTYPE");
        for (const auto &kv : env) {
            auto eq = kv.find('=');
            ::setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
        }
        ::execl("/bin/sh", "sh", "-c", shell_command.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    t.vt = vterm_new(25, 80);
    vterm_set_utf8(t.vt, 1);
    t.screen = vterm_obtain_screen(t.vt);
    t.props = new TermProps;
    static const VTermScreenCallbacks callbacks = [] {
        VTermScreenCallbacks cb{};
        cb.settermprop = on_termprop;
        return cb;
    }();
    vterm_screen_set_callbacks(t.screen, &callbacks, t.props);
    vterm_screen_enable_altscreen(t.screen, 1);
    vterm_screen_reset(t.screen, 1);
    return t;
}

void term_stop(Term &t) {
    if (t.pid > 0 && t.status == -1) {
        ::kill(t.pid, SIGKILL);
        ::waitpid(t.pid, &t.status, 0);
    }
    if (t.fd >= 0) ::close(t.fd);
    t.fd = -1;
    if (t.vt) vterm_free(t.vt);
    t.vt = nullptr;
    delete t.props;
    t.props = nullptr;
}

void term_send(Term &t, const std::string &bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(t.fd, bytes.data() + off, bytes.size() - off);
        if (n <= 0) break;
        off += std::size_t(n);
    }
}

bool term_wait(Term &t, const std::function<bool()> &pred, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (pred()) return true;
        int left = ms_left(deadline);
        if (left == 0) return pred();
        if (!pump(t, left < 50 ? left : 50) && t.fd < 0) return pred();
    }
}

bool term_wait_text(Term &t, const std::string &utf8, int timeout_ms) {
    return term_wait(
        t, [&] { return term_screen(t).find(utf8) != std::string::npos; }, timeout_ms);
}

bool term_wait_exit(Term &t, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::size_t before = t.raw.size();
        pump(t, 20);
        int st = 0;
        if (t.status == -1 && ::waitpid(t.pid, &st, WNOHANG) == t.pid) t.status = st;
        // Once it has ended, take what it wrote until the output goes quiet (the slave
        // may be held open by the test, so there need be no end of file).
        if (t.status != -1 && t.raw.size() == before) return true;
        if (ms_left(deadline) == 0) return t.status != -1;
    }
}

CellLook term_cell(Term &t, int col, int row) {
    CellLook look;
    VTermScreenCell cell{};
    VTermPos pos{row, col};
    vterm_screen_get_cell(t.screen, pos, &cell);
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; i++)
        test_append_utf8(look.text, cell.chars[i]);
    look.width = cell.width;
    look.reverse = cell.attrs.reverse != 0;
    if (VTERM_COLOR_IS_INDEXED(&cell.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&cell.fg))
        look.fg = cell.fg.indexed.idx;
    return look;
}

std::string term_row(Term &t, int row) {
    std::string out;
    for (int col = 0; col < 80;) {
        CellLook c = term_cell(t, col, row);
        out += c.text.empty() ? " " : c.text;
        col += c.width > 0 ? c.width : 1;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string term_screen(Term &t) {
    std::string out;
    for (int r = 0; r < 25; r++) out += term_row(t, r) + "\n";
    return out;
}

void E2ETest::SetUp() {
    sim = sim_start();
    dir = temp_dir();
}

void E2ETest::TearDown() {
    term_stop(term);
    sim_stop(sim);
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

void E2ETest::start(const std::string &args, std::vector<std::string> env) {
    env.push_back("KESTRAM_KST19=" + sim.link);
    term = term_start("cd " + dir + " && exec " + KESTRAM_BIN + " " + args, env);
    ASSERT_TRUE(term_wait_text(term, "[ Current Port = 0 ]")) << term_screen(term);
}

void term_pause(Term &t, int ms) {
    term_wait(
        t, [] { return false; }, ms);
}

void E2ETest::write_file(const std::string &name, const std::string &bytes) {
    ::write_file(dir + "/" + name, bytes);
}

void E2ETest::pause(int ms) {
    term_pause(term, ms);
}

void E2ETest::command(const std::string &key) {
    term_send(term, "\x1b");
    pause(80);
    term_send(term, key);
}

bool E2ETest::sim_got(const std::string &bytes, int timeout_ms) {
    return term_wait(
        term, [&] { return sim_received(sim).find(bytes) != std::string::npos; }, timeout_ms);
}

std::string sjis(const std::string &utf8) {
    iconv_t cd = ::iconv_open("CP932", "UTF-8");
    std::string in(utf8), out(utf8.size() * 2 + 8, '\0');
    char *ip = in.data(), *op = out.data();
    std::size_t il = in.size(), ol = out.size();
    ::iconv(cd, &ip, &il, &op, &ol);
    ::iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}
