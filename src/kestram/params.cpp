// The command line and the parameter files: one dispatcher for options, keyword settings
// and comments, the parameter-file reader with its environment expansion, and the usage
// screen.
#include "kestram/params.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "files/textfile.h"
#include "kestram/kestram.h"
#include "platform/base/charset.h"
#include "platform/files/files.h"
#include "platform/model/attr.h"
#include "platform/system/system.h"
#include "ports/ports.h"
#include "text/text_util.h"

static_assert(DEVICE_NAME_SIZE == TEXT_FIELD, "device names share the text-field copy");

namespace {

// ASCII only: a Shift-JIS byte is never a letter to be capitalised.
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// As atoi reads a number, without its overflow: strtol saturates, the 16-bit store wraps.
long number_of(const char *s) {
    return std::strtol(s, nullptr, 10);
}

// Replaces each "%s" of fmt by the next argument; the arguments may hold "%" freely.
std::string fill_s(std::string_view fmt, std::initializer_list<std::string_view> args) {
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < fmt.size(); i++) {
        if (fmt[i] == '%' && i + 1 < fmt.size() && fmt[i + 1] == 's' && arg != args.end()) {
            out += *arg++;
            i++;
        } else {
            out += fmt[i];
        }
    }
    return out;
}

// TNC types by port: K, M, P and X stand as they are, anything else is a TNC-2.
bool set_tnc(const char *v) {
    for (int i = 0; i < PORT_COUNT && v[i] != '\0'; i++) {
        char c = upper(v[i]);
        port_table[std::size_t(i)].tnc_type =
            (c == 'K' || c == 'M' || c == 'P' || c == 'X') ? c : 'T';
    }
    return true;
}

bool set_echo(const char *v) {
    for (int i = 0; i < PORT_COUNT && v[i] != '\0'; i++)
        port_table[std::size_t(i)].echo = upper(v[i]) == 'N' ? 0 : 1;
    return true;
}

template <int N> bool set_prologue(const char *v) {
    set_text(settings.prologue[N], v);
    return true;
}
template <int N> bool set_epilogue(const char *v) {
    set_text(settings.epilogue[N], v);
    return true;
}

// A text setting: cut to its field.
template <std::array<char, TEXT_FIELD> Settings::*F> bool set_field(const char *v) {
    set_text(settings.*F, v);
    return true;
}

// EDITOR and USERCMD: the operator's own command from now on.
template <std::array<char, TEXT_FIELD> Settings::*F, uint8_t Settings::*G>
bool set_command(const char *v) {
    set_text(settings.*F, v);
    settings.*G = 1;
    return true;
}

// How often each port's device name was set: the command line's device gives way to a
// DEVICEn of an argument before it, which is applied after it.
std::array<unsigned, PORT_COUNT> device_sets{};

// A device name is a host path: cut, it would open some other file, so it is refused.
bool set_port_device(int n, const char *v) {
    if (std::strlen(v) >= DEVICE_NAME_SIZE) return false;
    set_text(port_table[std::size_t(n)].device_name, v);
    device_sets[std::size_t(n)]++;
    return true;
}
template <int N> bool set_device(const char *v) {
    return set_port_device(N, v);
}

bool set_eofstr(const char *v) {
    decode_escapes(v, settings.eofstr);
    return true;
}
bool set_txwait(const char *v) {
    char_delay = static_cast<int16_t>(number_of(v));
    return true;
}
bool set_scrollstep(const char *v) {
    settings.scrollstep = static_cast<int16_t>(number_of(v));
    return true;
}

// RTS/CTS hardware flow control of the lines that have it: Y or N, in either case.
bool set_rtscts(const char *v) {
    const char c = upper(v[0]);
    if ((c != 'Y' && c != 'N') || v[1] != '\0') return false;
    port_config.rtscts = c == 'Y' ? 1 : 0;
    return true;
}

struct Keyword {
    const char *name;
    bool (*set)(const char *value); // false: the value is refused
};

// No keyword begins another, so the first match is the only one. RTSCTS, which the
// PC-98 did not have, comes after the 29 of its time.
constexpr std::array<Keyword, 30> keywords{{
    {"TNC", set_tnc},
    {"PROLOGUE0", set_prologue<0>},
    {"PROLOGUE1", set_prologue<1>},
    {"PROLOGUE2", set_prologue<2>},
    {"PROLOGUE3", set_prologue<3>},
    {"PROLOGUE4", set_prologue<4>},
    {"EPILOGUE0", set_epilogue<0>},
    {"EPILOGUE1", set_epilogue<1>},
    {"EPILOGUE2", set_epilogue<2>},
    {"EPILOGUE3", set_epilogue<3>},
    {"EPILOGUE4", set_epilogue<4>},
    {"DEVICE0", set_device<0>},
    {"DEVICE1", set_device<1>},
    {"DEVICE2", set_device<2>},
    {"DEVICE3", set_device<3>},
    {"DEVICE4", set_device<4>},
    {"CLIST", set_field<&Settings::clist_name>},
    {"DLIST", set_field<&Settings::dlist_name>},
    {"SLIST", set_field<&Settings::slist_name>},
    {"PARAM", set_field<&Settings::param_name>},
    {"DOWNLOAD", set_field<&Settings::download_name>},
    {"UPLOAD", set_field<&Settings::upload_name>},
    {"SIGNATURE", set_field<&Settings::signature_name>},
    {"EOFSTR", set_eofstr},
    {"TXWAIT", set_txwait},
    {"EDITOR", set_command<&Settings::editor_cmd, &Settings::editor_given>},
    {"SCROLLSTEP", set_scrollstep},
    {"USERCMD", set_command<&Settings::usercmd, &Settings::usercmd_given>},
    {"ECHO", set_echo},
    {"RTSCTS", set_rtscts},
}};

// Nesting of -f: how deep, and how many files the current outermost -f has opened.
int param_depth = 0;
int param_files = 0;

struct DepthGuard {
    DepthGuard() { param_depth++; }
    ~DepthGuard() { param_depth--; }
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;
};

// The item as the parameter error shows it, in Shift-JIS like the rest of the line: a
// command-line item comes in the terminal's character set, a file line is Shift-JIS
// already. Either way only whole pairs remain, so the closing "]" is never eaten.
std::string shown_item(const char *text) {
    return sjis_from_host(text, param_depth > 0 ? HostCharset::ShiftJis : charset_detect());
}

constexpr std::array<const char *, 14> usage_lines{{
    "例: A>kestram -mn81xe -b9600 -a1KDNTTTNKT -fconfig.kst",
    "\t\t    parity   awlen   stopbit Xflow echo",
    "  -mN81XE : RS232C mode <N|E|O> <5|6|7|8> <1|2|3> <N|X> <N|E>",
    "  -b9600  : speed <75|150|･･･9600>",
    "  -L      : PC98LTのとき指定すること",
    "  -fNAME  : 設定ファイルの指定",
    "  -a1KDNddddKT:システムパラメータデフォルト値",
    "\t 1  : <1|2|3>\t起動時ポート番号",
    "\t 2  : <N|T|K>\tコマンド終了後、ﾉｰｳｪｲﾄ／ﾀｲﾏ／ｷｰ入力",
    "\t 3  : <D|N>\t起動時 DAYTIME 設定",
    "\t 4  : <Y|N>\tシフトＪＩＳの１回消去を無効にする",
    "\t 5678\t\tdummy",
    "\t 9  : <K|N>\t'N'のときＰＦキーを初期化しない",
    "\t10  : <T|N>\t'T'のとき透過モードでアップロード",
}};

// What --help adds to the usage screen: the forms of a Linux command line.
constexpr std::array<const char *, 6> help_lines{{
    "",
    "  kestram [DEVICE] [-b 9600] [-fNAME] [@KEYWORD=value] ...",
    "  DEVICE  : 起動時ポートのデバイス (/dev/ttyUSB0, kst19, tcp:HOST:PORT ...)",
    "  -b 9600 : 値は -b9600 と続けても、離して書いてもよい",
    "  --help  : この説明          --version : 版数",
    "  詳しくは man kestram",
}};

std::string usage_heading() {
    return fill_s(sj("\tＫＥＳＴＲＡＭ ver%sr%s 起動方法\n"), {KESTRAM_VERSION, KESTRAM_RELEASE});
}

// A command-line argument that is no item: a device name or a path.
bool no_item(const char *arg) {
    switch (arg[0]) {
    case '\0':
    case ':':
    case '-':
    case '@': return false;
    case '/':
        if (std::strchr(arg + 1, '/') == nullptr) return false;
        return upper(arg[1]) != 'F' || host_file_exists(arg);
    default: return true;
    }
}

// An option whose letter takes a value, with nothing after the letter.
bool option_alone(const char *arg) {
    if ((arg[0] != '-' && arg[0] != '/') || arg[1] == '\0' || arg[2] != '\0') return false;
    const char c = upper(arg[1]);
    return c == 'A' || c == 'B' || c == 'C' || c == 'F' || c == 'M';
}

} // namespace

void apply_arguments(int argc, char **argv) {
    enum class Role : uint8_t { Item, Device, Extra };
    struct Arg {
        std::string text;
        Role role;
    };
    std::vector<Arg> args;
    bool have_device = false;
    for (int i = 1; i < argc; i++) {
        if (option_alone(argv[i]) && i + 1 < argc && no_item(argv[i + 1])) {
            args.push_back({std::string(argv[i]) + argv[i + 1], Role::Item});
            i++;
        } else if (no_item(argv[i])) {
            args.push_back({argv[i], have_device ? Role::Extra : Role::Device});
            have_device = true;
        } else {
            args.push_back({argv[i], Role::Item});
        }
    }
    const char *device = nullptr;
    std::array<unsigned, PORT_COUNT> sets_before{};
    for (auto a = args.rbegin(); a != args.rend(); ++a) {
        switch (a->role) {
        case Role::Item: apply_argument(a->text.c_str()); break;
        case Role::Device:
            device = a->text.c_str();
            sets_before = device_sets;
            break;
        case Role::Extra: usage_and_exit(a->text.c_str());
        }
    }
    if (device == nullptr) return;
    const int p = cur_port >= 0 && cur_port < PORT_COUNT ? cur_port : 0;
    if (device_sets[std::size_t(p)] != sets_before[std::size_t(p)]) return; // DEVICEn before it
    if (!set_port_device(p, device)) usage_and_exit(device);
}

int command_line_info(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        const std::string_view a = argv[i];
        if (a == "--version") {
            host_stdout_text(fill_s("kestram %sr%s\n", {KESTRAM_VERSION, KESTRAM_RELEASE}));
            return 0;
        }
        if (a == "--help") {
            std::string text = usage_heading();
            for (const char *line : usage_lines) text += std::string(sj(line)) + "\n";
            for (const char *line : help_lines) text += std::string(sj(line)) + "\n";
            host_stdout_text(text);
            return 0;
        }
    }
    return -1;
}

void apply_argument(const char *item) {
    switch (item[0]) {
    case '\0':
    case ':': return;
    case '-':
    case '/': apply_option(item + 1); return;
    case '@': apply_keyword(item + 1); return;
    default: usage_and_exit(item);
    }
}

void apply_option(const char *text) {
    const char *value = text[0] != '\0' ? text + 1 : text;
    switch (upper(text[0])) {
    case 'A': {
        // Decoding capitalises in place; the item itself stays as given.
        std::array<char, PARAM_LINE_SIZE> copy{};
        std::strncpy(copy.data(), value, copy.size() - 1);
        sysparams_decode(copy.data());
        return;
    }
    case 'B': line_option_b(value); return;
    case 'C': {
        long n = number_of(value);
        screen_colour = static_cast<int16_t>((n < 1 || n > 7) ? 7 : n);
        return;
    }
    case 'F': read_param_file(value); return;
    case 'M': line_option_m(value); return;
    default: usage_and_exit(text);
    }
}

void apply_keyword(const char *text) {
    for (const Keyword &k : keywords) {
        if (const char *value = match_keyword(text, k.name)) {
            if (!k.set(value)) break;
            return;
        }
    }
    usage_and_exit(text);
}

const char *match_keyword(const char *line, const char *keyword) {
    std::size_t i = 0;
    for (; keyword[i] != '\0'; i++)
        if (upper(line[i]) != upper(keyword[i])) return nullptr;
    const char *eq = std::strchr(line + i, '=');
    return eq != nullptr ? eq + 1 : nullptr;
}

void read_param_file(const char *name) {
    if (param_depth == 0) param_files = 0;
    // A file that names itself, or a ring of them, ends here like a file that is missing.
    if (param_depth >= PARAM_DEPTH_MAX || param_files >= PARAM_FILES_MAX) return;
    TextFile f;
    if (!text_open(f, name)) return;
    param_files++;
    DepthGuard depth;
    std::array<char, PARAM_LINE_SIZE> line{};
    // Pieces of at most 127 bytes, the LF included.
    while (text_gets(f, line.data(), PARAM_LINE_SIZE)) {
        replace_char(line.data(), '\n', '\0', PARAM_LINE_SIZE);
        trim_blanks(line.data());
        expand_env(line.data(), line.size());
        apply_argument(line.data());
    }
}

void expand_env(char *line, std::size_t size) {
    if (size == 0) return;
    for (int round = 0; round < ENV_EXPANSIONS_MAX; round++) {
        char *first = std::strchr(line, '%');
        if (first == nullptr) return;
        char *second = std::strchr(first + 1, '%');
        if (second == nullptr) return;
        std::string name(first + 1, second);
        const char *value = nullptr;
        if (!name.empty() && name.find('=') == std::string::npos) value = host_getenv(name.c_str());
        std::string out(line, first);
        if (value != nullptr) out += value;
        out += second + 1;
        std::size_t n = std::min(out.size(), size - 1);
        std::memcpy(line, out.data(), n);
        line[n] = '\0';
    }
}

void usage_and_exit(const char *text) {
    con_colour(COLOUR_WHITE);
    host_stdout_write(usage_heading());
    // Before the terminal session the screen model is not shown: the operator's screen
    // is then standard output, and the lines go there with the heading and the error.
    for (const char *line : usage_lines) {
        if (host_terminal_active()) {
            con_puts(sj(line));
            con_newline();
        } else {
            host_stdout_write(std::string(sj(line)) + "\n");
        }
    }
    // The item is text of a file or the command line: shown, never acted on.
    const std::string_view error = sj("パラメータ [%s] に誤りがあります。\n");
    const std::size_t at = error.find("%s");
    host_stdout_write(error.substr(0, at));
    host_stdout_visible(shown_item(text));
    host_stdout_write(error.substr(at + 2));
    host_exit(1);
}
