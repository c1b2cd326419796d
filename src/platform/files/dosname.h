// DOS file names on the host: the drive table, and the one mapping from a name the
// program got (Shift-JIS bytes from a parameter file, the operator or a setting) to the
// host path to open, and from a host name (UTF-8) to the Shift-JIS text shown for it.
//
// A name maps like this:
//   - a name without a drive letter that exists on the host exactly as written (an
//     absolute Linux path, or one relative to the directory the program started in)
//     is used as it is;
//   - otherwise "\" and "/" both separate folders, "X:" at the start picks drive X of
//     the table (else the current drive), a name starting with a separator starts at
//     the drive's folder and any other at the drive's current directory;
//   - each component is looked up in its folder: as written, then converted from
//     Shift-JIS to UTF-8, then the same two without regard to ASCII case (DOS names
//     have no case: "C:\KESTRAM\PARAM.KST" finds .../kestram/param.kst). A host name
//     given whole, as a directory entry carries it, matches as written.
//
// The drive table comes from KESTRAM_DRIVES, letters and host folders separated by ";":
//   KESTRAM_DRIVES="A=/home/op;B=/media/op/usb;C=/home/op/pc98"
// ("A:=/home/op" is read too; "~/" starts at $HOME; a relative folder starts at the
// directory the program started in). The current drive is the one whose folder holds
// that directory (the deepest, when folders nest), with it as the drive's current
// directory; when none does, the first drive at its root. Without the setting A: is the
// host's root "/", current, with the start directory as its current directory, so host
// paths and DOS names agree.
#pragma once
#include <string>
#include <string_view>

constexpr int DRIVE_COUNT = 26; // A: to Z:, numbered 1 to 26 as DOS numbers them

enum class DriveState { None, NotReady, Ready };
enum class DosUse { Open, Create };

// (Re)reads KESTRAM_DRIVES and the start directory; the other calls do it on first use.
// False when the setting held an item it could not read (the item is left out; with no
// usable item the default table is used).
bool dos_drives_load();
// None: not in the table; NotReady: its folder is missing or cannot be searched.
DriveState dos_drive_state(int drive);
int dos_current_drive();                 // 1 = A:
std::string dos_drive_folder(int drive); // the host folder; empty for no such drive
// The host path of the drive's current directory; empty for no such drive.
std::string dos_drive_cwd_path(int drive);
// The drive's current directory as DOS gives it: Shift-JIS, "\" between folders, no
// leading "\", empty at its root.
std::string dos_current_dir(int drive);

// The host path for a DOS name; empty when the drive, a folder or (for Open) the file
// does not exist. Create maps the folders the same way and keeps a last component that
// matches nothing, converted to UTF-8 when it is Shift-JIS, for the file to be made.
std::string dos_host_path(std::string_view name, DosUse use = DosUse::Open);

// A name split for a directory search: the host folder its folders map to, whether that
// is the drive's root, and the last component as written (a mask, or empty when the name
// ends with a separator or is only "X:"). False when the drive or a folder does not exist.
struct DosFolder {
    std::string host;
    bool root = false;
    std::string last;
};
bool dos_split_path(std::string_view name, DosFolder &out);
// The host name in folder that a component written in the program means (as written,
// converted, then without regard to case; the smallest name when several match); empty
// when none. want_dir takes directories only.
std::string dos_match_name(const std::string &folder, std::string_view component, bool want_dir);
// The host form of a component for a new file: UTF-8 when it is Shift-JIS, else as it is.
std::string dos_host_component(std::string_view component);

// The Shift-JIS text shown for a host name: UTF-8 converted, a Shift-JIS name as it is,
// and DOS_NAME_REPLACEMENT for each character without a Shift-JIS form or a control.
constexpr std::string_view DOS_NAME_REPLACEMENT = "\x81\xAC"; // the geta mark
std::string dos_display_name(std::string_view host_name);
// Shift-JIS text cut to columns (one byte, one column; pairs never split), its last
// column "~" when something was cut.
std::string dos_display_cut(std::string_view sjis, std::size_t columns);
