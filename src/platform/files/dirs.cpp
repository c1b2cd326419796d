// Find first / next over opendir and readdir, the attribute query over stat, free space
// over statvfs.
#include "platform/files/dirs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

#include "platform/files/textdecode.h"
#include "platform/model/sjis.h"
#include "platform/model/utf8.h"

struct DosSearchState {
    DIR *dir = nullptr;
    std::string folder;
    std::string mask;
    uint8_t attributes = 0;
    int dots = 0; // "." and ".." still to give: 2, 1 or 0
    ~DosSearchState() {
        if (dir != nullptr) ::closedir(dir);
    }
};

void DosSearchFree::operator()(DosSearchState *s) const {
    delete s;
}

namespace {

constexpr uint8_t LISTED_ON_REQUEST = DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_DIRECTORY;

// A name as the characters a mask counts: code points of UTF-8, else Shift-JIS pairs
// and single bytes (kept apart from code points); ASCII letters in lower case.
std::u32string units_of(std::string_view s) {
    std::u32string u;
    bool utf8 = utf8_valid(s);
    for (std::size_t i = 0; i < s.size();) {
        auto b = uint8_t(s[i]);
        char32_t c = b;
        std::size_t n = 1;
        if (utf8) {
            const Utf8Char d = utf8_decode(s.substr(i));
            c = d.cp;
            n = d.len;
        } else if (sjis_is_lead(b) && i + 1 < s.size() && sjis_is_trail(uint8_t(s[i + 1]))) {
            c = 0x200000 | char32_t(b) << 8 | uint8_t(s[i + 1]);
            n = 2;
        } else if (b >= 0x80) {
            c = 0x110000 | b;
        }
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        u += c;
        i += n;
    }
    return u;
}

bool glob(std::u32string_view p, std::u32string_view s) {
    std::size_t pi = 0, si = 0, star = std::u32string_view::npos, mark = 0;
    while (si < s.size()) {
        if (pi < p.size() && (p[pi] == U'?' || p[pi] == s[si])) {
            pi++;
            si++;
        } else if (pi < p.size() && p[pi] == U'*') {
            star = pi++;
            mark = si;
        } else if (star != std::u32string_view::npos) {
            pi = star + 1;
            si = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'*') pi++;
    return pi == p.size();
}

// One part: a run of "?" at its end may also match fewer characters, as on DOS.
bool part_match(std::u32string_view p, std::u32string_view s) {
    std::size_t k = 0;
    while (k < p.size() && p[p.size() - 1 - k] == U'?') k++;
    std::u32string pat(p.substr(0, p.size() - k));
    for (std::size_t j = 0; j <= k; j++, pat += U'?')
        if (glob(pat, s)) return true;
    return false;
}

bool units_match(std::u32string_view mask, std::u32string_view name) {
    std::size_t md = mask.rfind(U'.');
    if (md == std::u32string_view::npos) return part_match(mask, name);
    std::size_t nd = name.rfind(U'.');
    std::u32string_view base = nd == std::u32string_view::npos ? name : name.substr(0, nd);
    std::u32string_view ext =
        nd == std::u32string_view::npos ? std::u32string_view{} : name.substr(nd + 1);
    return part_match(mask.substr(0, md), base) && part_match(mask.substr(md + 1), ext);
}

std::string join(const std::string &folder, std::string_view name) {
    std::string p = folder;
    if (p.empty() || p.back() != '/') p += '/';
    p.append(name);
    return p;
}

// The DOS attributes of the host file at path, whose own name is name; -1 when it is gone.
int attributes_of(const std::string &path, std::string_view name, uint32_t *size) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0) return -1;
    int a = 0;
    if (S_ISDIR(st.st_mode)) {
        a |= DOS_ATTR_DIRECTORY;
    } else if (::access(path.c_str(), W_OK) != 0) {
        a |= DOS_ATTR_READONLY;
    }
    if (name.size() > 1 && name[0] == '.' && name != "..") a |= DOS_ATTR_HIDDEN;
    if (size != nullptr) *size = S_ISREG(st.st_mode) ? dos_size32(uint64_t(st.st_size)) : 0;
    return a;
}

bool entry_for(const DosSearchState &st, std::string_view host_name, DosEntry &out) {
    if (!dos_mask_match(st.mask, host_name)) return false;
    uint32_t size = 0;
    int a = attributes_of(join(st.folder, host_name), host_name, &size);
    if (a < 0 || (a & LISTED_ON_REQUEST & ~st.attributes) != 0) return false;
    out.host_name = std::string(host_name);
    out.name = dos_display_cut(dos_display_name(host_name), DOS_NAME_COLUMNS);
    out.attributes = uint8_t(a);
    out.size = size;
    return true;
}

} // namespace

bool dos_mask_match(std::string_view mask, std::string_view host_name) {
    std::u32string name = units_of(host_name);
    if (units_match(units_of(mask), name)) return true;
    std::string host_mask = dos_host_component(mask);
    return host_mask != mask && units_match(units_of(host_mask), name);
}

bool dos_find_first(DosSearch &s, std::string_view name, uint8_t attributes, DosEntry &out) {
    s.state.reset();
    DosFolder f;
    if (!dos_split_path(name, f) || f.last.empty()) return false;
    DIR *dir = ::opendir(f.host.c_str());
    if (dir == nullptr) return false;
    s.state.reset(new DosSearchState);
    s.state->dir = dir;
    s.state->folder = std::move(f.host);
    s.state->mask = std::move(f.last);
    s.state->attributes = attributes;
    s.state->dots = f.root ? 0 : 2;
    return dos_find_next(s, out);
}

bool dos_find_next(DosSearch &s, DosEntry &out) {
    if (!s.state) return false;
    DosSearchState &st = *s.state;
    while (st.dots > 0) {
        std::string_view dot = st.dots-- == 2 ? "." : "..";
        if (entry_for(st, dot, out)) return true;
    }
    while (const dirent *e = ::readdir(st.dir)) {
        std::string_view n = e->d_name;
        if (n != "." && n != ".." && entry_for(st, n, out)) return true;
    }
    s.state.reset();
    return false;
}

std::string dos_search_folder(const DosSearch &s) {
    return s.state ? s.state->folder : std::string();
}

int dos_attributes(std::string_view name) {
    std::string path = dos_host_path(name);
    if (path.empty()) return -1;
    std::size_t slash = path.find_last_of('/');
    std::string_view own =
        slash == std::string::npos ? path : std::string_view(path).substr(slash + 1);
    return attributes_of(path, own, nullptr);
}

uint32_t dos_size32(uint64_t bytes) {
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(bytes);
}

uint32_t dos_file_length(HostFile &f) {
    struct stat st {};
    if (!f || ::fstat(::fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return dos_size32(uint64_t(st.st_size));
}

DosFreeSpace dos_free_space(int drive) {
    DosFreeSpace r;
    r.state = dos_drive_state(drive);
    if (r.state != DriveState::Ready) return r;
    struct statvfs v {};
    if (::statvfs(dos_drive_cwd_path(drive).c_str(), &v) != 0 &&
        ::statvfs(dos_drive_folder(drive).c_str(), &v) != 0) {
        r.state = DriveState::NotReady;
        return r;
    }
    uint64_t unit = v.f_frsize != 0 ? v.f_frsize : v.f_bsize;
    uint64_t free = uint64_t(v.f_bavail) * unit;
    // 512-byte sectors; clusters grow to 64 sectors so the count fits 16 bits, and what is
    // left over is capped there (2 GiB less 32 KiB, what DOS reports for a larger disk).
    constexpr uint64_t SECTOR = 512;
    uint64_t spc = 1;
    while (spc < 64 && free / (spc * SECTOR) > 0xFFFF) spc *= 2;
    uint64_t clusters = std::min<uint64_t>(free / (spc * SECTOR), 0xFFFF);
    r.bytes_per_sector = uint16_t(SECTOR);
    r.sectors_per_cluster = uint16_t(spc);
    r.free_clusters = uint16_t(clusters);
    r.free_bytes = uint32_t(spc * SECTOR * clusters);
    return r;
}

void dos_disk_reset() {
    host_disk_sync();
}
