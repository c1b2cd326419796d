// Fuzzes the command line and a parameter file together: the input up to its first NUL
// is the argument list (one argument a line), the rest is the content of "p.kst" in a
// scratch directory, which an added -f argument names by its full path. The working
// directory stays where libFuzzer was started: its corpus and artifact paths may be
// relative to it.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kestram/kestram.h"
#include "kestram/params.h"
#include "platform/system/system.h"

namespace {

std::string param_path; // the scratch "p.kst"

// A fixed environment: no variable names a terminal or a device, and a few that
// reproduce themselves or hold "%".
void fuzz_setup() {
    host_set_test_mode(true);
    clearenv();
    setenv("TEMP", "C:\\TMP", 1);
    setenv("SELF", "%SELF%", 1);
    setenv("TWICE", "%TWICE%%TWICE%", 1);
    setenv("PCT", "50%", 1);
    char dir[] = "/tmp/kst_params_fuzz_XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    param_path = std::string(dir) + "/p.kst";
    static std::string scratch = dir;
    std::atexit([] {
        std::remove(param_path.c_str());
        std::remove(scratch.c_str());
    });
}

// A "/" that could begin a host path (/dev/zero, /proc/self/fd/0) could make a
// parameter file that never ends; the option prefixes /a /b /c /m stay in play.
bool names_no_device(const uint8_t *data, size_t size) {
    for (size_t i = 0; i < size; i++) {
        if (data[i] != '/') continue;
        if (i + 1 >= size || std::strchr("abcmABCM", data[i + 1]) == nullptr) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = (fuzz_setup(), true);
    (void)ready;
    if (!names_no_device(data, size)) return 0;

    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    size_t arg_len = nul != nullptr ? size_t(nul - data) : size;
    std::vector<std::string> args{"kestram"};
    std::string cur;
    for (size_t i = 0; i < arg_len; i++) {
        if (data[i] == '\n') {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += char(data[i]);
        }
    }
    if (!cur.empty()) args.push_back(cur);
    if (nul != nullptr) {
        std::FILE *f = std::fopen(param_path.c_str(), "wb");
        if (f == nullptr) return 0;
        std::fwrite(nul + 1, 1, size - arg_len - 1, f);
        std::fclose(f);
        // The first argument byte chooses where -f stands among the others.
        size_t at = 1 + (arg_len > 0 ? data[0] : 0) % args.size();
        args.insert(args.begin() + long(at), "-f" + param_path);
    }

    program_reset();
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    try {
        apply_arguments(int(argv.size()), argv.data());
    } catch (const ProgramExit &) {
    }
    host_take_stdout();
    return 0;
}
