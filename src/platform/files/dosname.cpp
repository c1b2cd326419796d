// The drive table and the name mapping, over stat, opendir and the code page 932
// conversions.
#include "platform/files/dosname.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/base/charset.h"
#include "platform/base/env.h"
#include "platform/files/textdecode.h"
#include "platform/model/sjis.h"
#include "platform/model/utf8.h"

namespace {

struct Drive {
    bool defined = false;
    std::string folder;           // absolute; no trailing "/" except for "/" itself
    std::vector<std::string> cwd; // host names of the current directory's folders
};

std::array<Drive, DRIVE_COUNT> drives;
int current_drive = 1;
bool loaded = false;

void ensure_loaded() {
    if (!loaded) dos_drives_load();
}

const Drive *drive_at(int drive) {
    ensure_loaded();
    if (drive < 1 || drive > DRIVE_COUNT || !drives[std::size_t(drive - 1)].defined) return nullptr;
    return &drives[std::size_t(drive - 1)];
}

std::string join(const std::string &folder, std::string_view name) {
    std::string p = folder;
    if (p.empty() || p.back() != '/') p += '/';
    p.append(name);
    return p;
}

std::string path_of(const Drive &d, const std::vector<std::string> &parts) {
    std::string p = d.folder;
    for (const auto &part : parts) p = join(p, part);
    return p;
}

bool is_dir(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

bool has_drive_letter(std::string_view name) {
    auto c = uint8_t(name.size() >= 2 ? name[0] : 0);
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && name[1] == ':';
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The form two names are compared in without regard to case: ASCII letters folded, but
// never the trail byte of a Shift-JIS pair (which may be a letter's code).
std::string fold(std::string_view s) {
    std::string r(s);
    bool utf8 = utf8_valid(s);
    for (std::size_t i = 0; i < r.size();) {
        if (!utf8 && sjis_is_lead(uint8_t(r[i])) && i + 1 < r.size()) {
            i += 2;
            continue;
        }
        r[i] = ascii_lower(r[i]);
        i++;
    }
    return r;
}

// A host folder as the table keeps it: absolute, normal, real when it exists.
std::string table_folder(std::string_view given, const std::string &start) {
    namespace fs = std::filesystem;
    std::string text(given);
    if (text == "~" || text.starts_with("~/")) {
        const char *home = host_getenv("HOME");
        text = std::string(home != nullptr ? home : "") + text.substr(1);
    }
    fs::path p(text);
    if (p.is_relative()) p = fs::path(start) / p;
    std::error_code ec;
    fs::path real = fs::canonical(p, ec);
    std::string s = (ec ? p.lexically_normal() : real).string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

// "A=/folder" or "A:=/folder".
bool parse_item(std::string_view item, const std::string &start) {
    std::string t = trim(item);
    if (t.size() < 3) return false;
    auto c = uint8_t(t[0]);
    int letter = c >= 'a' && c <= 'z' ? c - 'a' : c - 'A';
    if (letter < 0 || letter >= DRIVE_COUNT) return false;
    std::size_t at = t[1] == ':' ? 2 : 1;
    if (t[at] != '=') return false;
    std::string folder = trim(std::string_view(t).substr(at + 1));
    if (folder.empty()) return false;
    Drive &d = drives[std::size_t(letter)];
    d.defined = true;
    d.folder = table_folder(folder, start);
    return true;
}

// The drive a name starts with, and the rest of it after "X:".
int drive_of(std::string_view &name) {
    ensure_loaded();
    if (!has_drive_letter(name)) return current_drive;
    int drive = ascii_lower(name[0]) - 'a' + 1;
    name.remove_prefix(2);
    return drive;
}

// The next "\" or "/" from pos when the text is Shift-JIS, where "\" may be the trail
// byte of a pair. In UTF-8 it never is: find_first_of gives that reading.
std::size_t next_separator_sjis(std::string_view s, std::size_t pos) {
    for (std::size_t i = pos; i < s.size();) {
        if (is_separator(s[i])) return i;
        i += sjis_is_lead(uint8_t(s[i])) && i + 1 < s.size() && sjis_is_trail(uint8_t(s[i + 1]))
                 ? 2
                 : 1;
    }
    return std::string_view::npos;
}

// Walks the folders of a name (after its drive) from the drive's root or current
// directory: at gets the host names of the folders below the drive's folder that they
// reach, last the final component as written. A name may mix typed Shift-JIS with host
// UTF-8 names (a listing's prefix and an entry), so where the two readings of a "\"
// differ, a folder of the name that ends there decides.
bool walk(const Drive &d, std::string_view rest, std::vector<std::string> &at,
          std::string_view &last) {
    at = !rest.empty() && is_separator(rest[0]) ? std::vector<std::string>{} : d.cwd;
    std::size_t pos = 0;
    for (;;) {
        while (pos < rest.size() && is_separator(rest[pos])) pos++;
        std::size_t end = next_separator_sjis(rest, pos);
        std::size_t bytes_end = rest.find_first_of("\\/", pos);
        if (bytes_end != end) {
            std::string host =
                dos_match_name(path_of(d, at), rest.substr(pos, bytes_end - pos), true);
            if (!host.empty()) {
                at.push_back(std::move(host));
                pos = bytes_end + 1;
                continue;
            }
        }
        if (end == std::string_view::npos) {
            last = rest.substr(pos);
            return true;
        }
        std::string_view part = rest.substr(pos, end - pos);
        pos = end + 1;
        if (part == ".") continue;
        if (part == "..") {
            if (at.empty()) return false; // above the root, as DOS refuses it
            at.pop_back();
            continue;
        }
        std::string host = dos_match_name(path_of(d, at), part, true);
        if (host.empty()) return false;
        at.push_back(std::move(host));
    }
}

bool displayable(std::string_view s) {
    if (s.size() == 1) {
        auto b = uint8_t(s[0]);
        return (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF);
    }
    return s.size() == 2 && sjis_is_lead(uint8_t(s[0])) && sjis_is_trail(uint8_t(s[1]));
}

} // namespace

bool dos_drives_load() {
    drives = {};
    loaded = true;
    current_drive = 1;
    std::error_code ec;
    std::string start = std::filesystem::current_path(ec).string();
    if (ec || start.empty()) start.assign(1, '/'); // GCC 12 -O3 sees a false overlap in = "/"

    bool ok = true;
    const char *v = host_getenv("KESTRAM_DRIVES");
    std::string_view items = v != nullptr ? v : "";
    while (!items.empty()) {
        std::size_t semi = items.find(';');
        std::string_view item = items.substr(0, semi);
        if (!trim(item).empty() && !parse_item(item, start)) ok = false;
        items = semi == std::string_view::npos ? std::string_view{} : items.substr(semi + 1);
    }
    bool any = false;
    for (const auto &d : drives) any = any || d.defined;
    if (!any) drives[0] = Drive{true, "/", {}};

    // The current drive holds the start directory: the deepest folder that does.
    std::size_t best_len = 0;
    int best = 0;
    for (int i = 0; i < DRIVE_COUNT; i++) {
        const Drive &d = drives[std::size_t(i)];
        if (!d.defined) continue;
        bool holds = d.folder == "/" || start == d.folder || start.starts_with(d.folder + "/");
        if (holds && (best == 0 || d.folder.size() > best_len)) {
            best = i + 1;
            best_len = d.folder.size();
        }
    }
    if (best != 0) {
        current_drive = best;
        Drive &d = drives[std::size_t(best - 1)];
        std::string_view rest = std::string_view(start).substr(d.folder == "/" ? 0 : best_len);
        while (!rest.empty()) {
            while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
            std::size_t slash = rest.find('/');
            if (!rest.empty()) d.cwd.emplace_back(rest.substr(0, slash));
            rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        }
    } else {
        for (int i = 0; i < DRIVE_COUNT && best == 0; i++)
            if (drives[std::size_t(i)].defined) best = i + 1;
        current_drive = best;
    }
    return ok;
}

DriveState dos_drive_state(int drive) {
    const Drive *d = drive_at(drive);
    if (d == nullptr) return DriveState::None;
    return is_dir(d->folder) && ::access(d->folder.c_str(), R_OK | X_OK) == 0
               ? DriveState::Ready
               : DriveState::NotReady;
}

int dos_current_drive() {
    ensure_loaded();
    return current_drive;
}

std::string dos_drive_folder(int drive) {
    const Drive *d = drive_at(drive);
    return d != nullptr ? d->folder : std::string();
}

std::string dos_drive_cwd_path(int drive) {
    const Drive *d = drive_at(drive);
    return d != nullptr ? path_of(*d, d->cwd) : std::string();
}

std::string dos_current_dir(int drive) {
    const Drive *d = drive_at(drive);
    std::string text;
    if (d == nullptr) return text;
    for (const auto &part : d->cwd) {
        if (!text.empty()) text += '\\';
        text += dos_display_name(part);
    }
    return text;
}

bool dos_split_path(std::string_view name, DosFolder &out) {
    out = DosFolder{};
    ensure_loaded();
    if (name.find('\0') != std::string_view::npos) return false;
    // A host folder written as it is, "/" between its names.
    if (!has_drive_letter(name) && name.find('\\') == std::string_view::npos) {
        std::size_t slash = name.rfind('/');
        std::string folder(name.substr(0, slash == 0 ? 1 : slash));
        if (slash != std::string_view::npos && is_dir(folder)) {
            std::error_code ec;
            std::string real = std::filesystem::canonical(folder, ec).string();
            out.root = real == "/";
            for (const auto &d : drives) out.root = out.root || (d.defined && d.folder == real);
            out.host = std::move(folder);
            out.last = std::string(name.substr(slash + 1));
            return true;
        }
    }
    const Drive *d = drive_at(drive_of(name));
    std::vector<std::string> at;
    std::string_view last;
    if (d == nullptr || !walk(*d, name, at, last)) return false;
    out.host = path_of(*d, at);
    out.root = at.empty();
    out.last = std::string(last);
    return is_dir(out.host);
}

std::string dos_host_path(std::string_view name, DosUse use) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return {};
    if (!has_drive_letter(name)) {
        std::string literal(name);
        struct stat st {};
        if (::stat(literal.c_str(), &st) == 0) return literal;
    }
    DosFolder f;
    if (!dos_split_path(name, f)) return {};
    if (f.last.empty()) return f.host;
    if (f.last == "." || f.last == "..") {
        std::string as_folder = std::string(name) + "\\";
        return dos_split_path(as_folder, f) ? f.host : std::string();
    }
    std::string host = dos_match_name(f.host, f.last, false);
    if (!host.empty()) return join(f.host, host);
    return use == DosUse::Create ? join(f.host, dos_host_component(f.last)) : std::string();
}

std::string dos_host_component(std::string_view component) {
    if (has_non_ascii(component) && sjis_valid(component)) return utf8_from_sjis(component);
    return std::string(component);
}

std::string dos_match_name(const std::string &folder, std::string_view component, bool want_dir) {
    if (component.empty()) return {};
    std::vector<std::string> forms{std::string(component)};
    if (std::string conv = dos_host_component(component); conv != forms[0])
        forms.push_back(std::move(conv));
    auto fits = [&](const std::string &host) {
        struct stat st {};
        return ::stat(join(folder, host).c_str(), &st) == 0 && (!want_dir || S_ISDIR(st.st_mode));
    };
    for (const auto &f : forms)
        if (fits(f)) return f;

    std::vector<std::string> keys;
    for (const auto &f : forms) keys.push_back(fold(f));
    std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return {};
    std::string best;
    while (const dirent *e = ::readdir(dir.get())) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string key = fold(n);
        bool same = false;
        for (const auto &k : keys) same = same || k == key;
        if (same && (best.empty() || n < best) && fits(std::string(n))) best = n;
    }
    return best;
}

std::string dos_display_name(std::string_view host_name) {
    std::string out;
    std::string_view s = host_name;
    if (utf8_valid(s)) {
        for (std::size_t i = 0; i < s.size();) {
            const Utf8Char c = utf8_decode(s.substr(i));
            const char32_t cp = c.cp;
            i += c.len;
            if (cp < 0x20 || cp == 0x7F) {
                out += DOS_NAME_REPLACEMENT;
            } else if (cp < 0x80) {
                out += char(cp);
            } else {
                std::string sj = cp <= 0x9F ? std::string() : sjis_from_codepoint(cp);
                out += displayable(sj) ? std::string_view(sj) : DOS_NAME_REPLACEMENT;
            }
        }
        return out;
    }
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = sjis_is_lead(uint8_t(s[i])) && i + 1 < s.size() ? 2 : 1;
        std::string_view piece = s.substr(i, n);
        out += displayable(piece) && sjis_valid(piece) ? piece : DOS_NAME_REPLACEMENT;
        i += displayable(piece) ? n : 1;
    }
    return out;
}

std::string dos_display_cut(std::string_view sjis, std::size_t columns) {
    if (sjis.size() <= columns) return std::string(sjis);
    if (columns == 0) return {};
    std::size_t keep = 0;
    while (keep < columns - 1) {
        std::size_t w = sjis_is_lead(uint8_t(sjis[keep])) ? 2 : 1;
        if (keep + w > columns - 1) break;
        keep += w;
    }
    return std::string(sjis.substr(0, keep)) + "~";
}
