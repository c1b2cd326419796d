// The DOS directory services on the host: find first / next with DOS masks, the
// attribute query, file sizes as DOS reports them, free space per drive and the disk
// reset. Names go through the mapping of dosname.h.
//
// Masks: a mask with a "." is matched in two parts, the name's base and extension
// split at their last "." (a name without one has an empty extension); a mask without
// a "." is matched against the whole name. In each, "*" matches any run of characters
// and "?" one character, a run of "?" at the end of a part also fewer; case does not
// count for ASCII letters. So "*.*" and "*" match every name, "*." names without a
// ".", "*.KST" both "param.kst" and "my.list.kst", "A?.TXT" "a.txt" and "ab.txt".
//
// A search lists "." and ".." first (not at a drive's root, which has neither, as on
// DOS), then the folder's entries in the host's order. Names starting with "." are
// hidden; directories and hidden entries are listed only when the search attribute asks
// for them, as DOS does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files/dosname.h"
#include "platform/files/files.h"

constexpr uint8_t DOS_ATTR_READONLY = 0x01;
constexpr uint8_t DOS_ATTR_HIDDEN = 0x02;
constexpr uint8_t DOS_ATTR_SYSTEM = 0x04;
constexpr uint8_t DOS_ATTR_DIRECTORY = 0x10;
constexpr uint8_t DOS_ATTR_ARCHIVE = 0x20;

constexpr std::size_t DOS_NAME_COLUMNS = 12; // the columns of a listing cell

struct DosEntry {
    std::string host_name; // whole: join it to the search's folder (or mask's prefix) to open it
    std::string name;      // shown: Shift-JIS, cut to DOS_NAME_COLUMNS
    uint8_t attributes = 0;
    uint32_t size = 0; // as DOS reports it; 0 for a directory
};

struct DosSearchState; // the open host directory and the mask
struct DosSearchFree {
    void operator()(DosSearchState *s) const;
};
struct DosSearch {
    std::unique_ptr<DosSearchState, DosSearchFree> state;
};

// True when the mask matches the host name (pure; the rules above).
bool dos_mask_match(std::string_view mask, std::string_view host_name);

// The first entry that name's last component (a mask) matches in the folder its folders
// map to; false when there is none, or the drive or a folder does not exist.
// attributes: DOS_ATTR_DIRECTORY, DOS_ATTR_HIDDEN, DOS_ATTR_SYSTEM add those entries.
bool dos_find_first(DosSearch &s, std::string_view name, uint8_t attributes, DosEntry &out);
bool dos_find_next(DosSearch &s, DosEntry &out); // false after the last; the search ends
// The host folder a search walks (empty once it has ended).
std::string dos_search_folder(const DosSearch &s);

// The attribute query: the DOS attributes of what the name maps to, -1 when nothing.
int dos_attributes(std::string_view name);

// A length as DOS gives it: 32 bits, 4 GiB and above as 0xFFFFFFFF.
uint32_t dos_size32(uint64_t bytes);
// The length of an open file as DOS reports it (0 for what is not a regular file).
uint32_t dos_file_length(HostFile &f);

// The free-space answer of a drive: the three numbers DOS gives, their product in 32
// bits (at most about 2 GiB, as DOS reports a larger disk), or why there is none.
struct DosFreeSpace {
    DriveState state = DriveState::None;
    uint16_t sectors_per_cluster = 0;
    uint16_t free_clusters = 0;
    uint16_t bytes_per_sector = 0;
    uint32_t free_bytes = 0;
};
// Measured on the file system of the drive's current directory (statvfs).
DosFreeSpace dos_free_space(int drive);

void dos_disk_reset(); // what the program wrote reaches the disk
