// DOS names on the host: the drive table, the mapping of a name to the host path, and
// host names shown in Shift-JIS.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files/dosname.h"
#include "support/env.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;

// Shift-JIS bytes of the names the tests type.
const std::string NIHONGO = "\x93\xFA\x96\x7B\x8C\xEA"; // 日本語
const std::string HYOU = "\x95\x5C";                    // 表: its trail byte is "\"
const std::string SHINKI = "\x90\x56\x8B\x4B";          // 新規

// Runs a scope in another working directory.
struct InFolder {
    fs::path before = fs::current_path();
    explicit InFolder(const std::string &p) { fs::current_path(p); }
    ~InFolder() {
        std::error_code ec;
        fs::current_path(before, ec);
    }
};

class DosNames : public testing::Test {
  protected:
    TempDir dir;
    std::string root;
    std::optional<EnvSetting> drives_env;

    void SetUp() override {
        root = fs::canonical(dir.root()).string();
        for (const char *d : {"SUB", "kestram", "表", "a", "b", "日本"})
            fs::create_directory(dir / d);
        dir.write("SUB/PARAM.KST", "ECHO OFF\r\n");
        dir.write("kestram/param.kst", "MYCALL JA1ABC\r\n");
        dir.write("日本語.txt", "x");
        dir.write("表/x.txt", "x");
        fs::create_directory(dir / "表/あ");
        dir.write("表/あ/y.txt", "y");
        dir.write("Dup.txt", "1");
        dir.write("dup.TXT", "2");
        dir.write("file", "");
        dir.write("\x83\x41.txt", ""); // a Shift-JIS name on the host: ア
    }
    void TearDown() override {
        drives_env.reset();
        dos_drives_load(); // the default table again for the tests after
    }
    bool use_drives(const char *table) {
        drives_env.reset();
        drives_env.emplace("KESTRAM_DRIVES", table);
        return dos_drives_load();
    }
    // "" stays "" (no path), "/" is the folder itself.
    std::string in_root(const std::string &rel) const {
        return rel.empty() ? rel : rel == "/" ? root : root + "/" + rel;
    }
};

TEST_F(DosNames, NamesMapThroughTheDrivesFoldersAndCase) {
    std::string table = "C=" + root + ";D=" + root + "/SUB";
    ASSERT_TRUE(use_drives(table.c_str()));
    struct Case {
        std::string name;
        DosUse use;
        std::string host; // below root; "" when nothing
    };
    const DosUse O = DosUse::Open, C = DosUse::Create;
    for (const Case &c : {
             Case{"C:\\KESTRAM\\PARAM.KST", O, "kestram/param.kst"},
             Case{"c:/kestram/Param.Kst", O, "kestram/param.kst"},
             Case{"sub\\param.kst", O, "SUB/PARAM.KST"}, // the current drive's current directory
             Case{"\\SUB\\\\PARAM.KST", O, "SUB/PARAM.KST"},
             Case{"C:\\sub\\.\\..\\kestram\\param.kst", O, "kestram/param.kst"},
             Case{"D:param.kst", O, "SUB/PARAM.KST"},
             Case{"D:\\..\\kestram\\param.kst", O, ""}, // above the drive's root
             Case{"C:\\nothere.txt", O, ""},
             Case{"C:\\nothere.txt", C, "nothere.txt"},
             Case{"C:\\SUB\\NEW.TXT", C, "SUB/NEW.TXT"},
             Case{"C:\\kestram\\PARAM.KST", C, "kestram/param.kst"}, // the file there, no twin
             Case{"C:\\nodir\\new.txt", C, ""},
             Case{"C:\\sub\\param.kst\\x", O, ""}, // a file is no folder
             Case{"C:\\" + NIHONGO + ".TXT", O, "日本語.txt"},
             Case{"C:\\日本語.txt", O, "日本語.txt"}, // the host name whole
             Case{"C:\\" + HYOU + "\\X.TXT", O, "表/x.txt"},
             Case{"C:\\" + SHINKI + ".txt", C, "新規.txt"},
             // Typed Shift-JIS joined with a host UTF-8 folder whose last byte could lead a
             // pair with the "\" after it.
             Case{"C:\\" + HYOU + "\\あ\\Y.TXT", O, "表/あ/y.txt"},
             Case{"C:\\" + HYOU + "\\あ\\new.txt", C, "表/あ/new.txt"},
             // Case counts in no trail byte: 83 61 is another letter than 83 41.
             Case{"C:\\\x83\x41.TXT", O, "\x83\x41.txt"},
             Case{"C:\\\x83\x61.TXT", O, ""},
             Case{"C:\\DUP.TXT", O, "Dup.txt"}, // several fit: the smallest name
             Case{"C:\\dup.TXT", O, "dup.TXT"}, // the exact one first
             Case{"Z:\\x", O, ""},
             Case{"C:", O, "/"},
             Case{"C:\\", O, "/"},
             Case{"C:\\SUB\\", O, "SUB"},
             Case{"C:\\SUB\\..", O, "/"},
             Case{"", O, ""},
             Case{std::string("C:\\SUB\0x", 8), O, ""},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dos_host_path(c.name, c.use), in_root(c.host));
    }
}

TEST_F(DosNames, AHostPathWrittenAsItIsOpensAsItIs) {
    std::string table = "C=" + root + "/kestram";
    ASSERT_TRUE(use_drives(table.c_str()));
    EXPECT_EQ(dos_host_path(root + "/SUB/PARAM.KST"), root + "/SUB/PARAM.KST");
    EXPECT_EQ(dos_host_path(root + "/SUB/new.txt", DosUse::Create), root + "/SUB/new.txt");
    DosFolder f;
    ASSERT_TRUE(dos_split_path(root + "/SUB/*.KST", f));
    EXPECT_EQ(f.host, root + "/SUB");
    EXPECT_EQ(f.last, "*.KST");
    EXPECT_FALSE(f.root);
    ASSERT_TRUE(dos_split_path(root + "/kestram/*.*", f));
    EXPECT_TRUE(f.root); // the folder of drive C:
}

TEST_F(DosNames, DefaultDriveIsTheHostRootWithTheStartDirectoryCurrent) {
    drives_env.emplace("KESTRAM_DRIVES", nullptr);
    InFolder here(root);
    ASSERT_TRUE(dos_drives_load());
    EXPECT_EQ(dos_current_drive(), 1);
    EXPECT_EQ(dos_drive_folder(1), "/");
    EXPECT_EQ(dos_drive_state(1), DriveState::Ready);
    EXPECT_EQ(dos_drive_state(2), DriveState::None);
    std::string dos_root = root.substr(1);
    for (char &c : dos_root) c = c == '/' ? '\\' : c;
    EXPECT_EQ(dos_current_dir(1), dos_root);
    // The name of an old parameter file, relative and absolute, in any case.
    EXPECT_EQ(dos_host_path("sub\\param.kst"), root + "/SUB/PARAM.KST");
    std::string upper = "A:\\" + dos_root + "\\SUB\\param.kst";
    for (char &c : upper) c = char(std::toupper(uint8_t(c)));
    EXPECT_EQ(dos_host_path(upper), root + "/SUB/PARAM.KST");
}

TEST_F(DosNames, TheCurrentDriveIsTheDeepestHoldingTheStartDirectory) {
    InFolder here(root + "/kestram");
    std::string table = "A=/;C=" + root;
    ASSERT_TRUE(use_drives(table.c_str()));
    EXPECT_EQ(dos_current_drive(), 3);
    EXPECT_EQ(dos_current_dir(3), "kestram");
    EXPECT_EQ(dos_drive_cwd_path(3), root + "/kestram");
    EXPECT_EQ(dos_host_path("PARAM.KST"), root + "/kestram/param.kst");
    EXPECT_EQ(dos_host_path("..\\sub\\param.kst"), root + "/SUB/PARAM.KST");
    EXPECT_EQ(dos_host_path("\\SUB\\PARAM.KST"), root + "/SUB/PARAM.KST");

    InFolder deeper(root + "/日本");
    ASSERT_TRUE(dos_drives_load());
    EXPECT_EQ(dos_current_dir(3), "\x93\xFA\x96\x7B"); // shown in Shift-JIS
}

TEST_F(DosNames, DriveTableFromTheSetting) {
    std::string table =
        "A=" + root + "/a; b:=" + root + "/b ;C=" + root + "/missing;E=" + root + "/file";
    ASSERT_TRUE(use_drives(table.c_str()));
    EXPECT_EQ(dos_drive_state(1), DriveState::Ready);
    EXPECT_EQ(dos_drive_state(2), DriveState::Ready);
    EXPECT_EQ(dos_drive_state(3), DriveState::NotReady); // its folder is missing
    EXPECT_EQ(dos_drive_state(4), DriveState::None);
    EXPECT_EQ(dos_drive_state(5), DriveState::NotReady); // not a folder
    EXPECT_EQ(dos_drive_state(0), DriveState::None);
    EXPECT_EQ(dos_drive_state(27), DriveState::None);
    EXPECT_EQ(dos_drive_folder(2), root + "/b");
    EXPECT_EQ(dos_current_drive(), 1); // the start directory is in none: the first drive
    EXPECT_EQ(dos_current_dir(1), "");
    EXPECT_EQ(dos_host_path("C:\\x"), "");

    table = "A=" + root + ";junk;1=/x;Q=";
    EXPECT_FALSE(use_drives(table.c_str()));
    EXPECT_EQ(dos_drive_folder(1), root);
    for (int d = 2; d <= DRIVE_COUNT; d++) EXPECT_EQ(dos_drive_state(d), DriveState::None) << d;

    EXPECT_FALSE(use_drives("nonsense"));
    EXPECT_EQ(dos_drive_folder(1), "/"); // nothing usable: the default table

    EnvSetting home("HOME", root.c_str());
    ASSERT_TRUE(use_drives("A=~/a"));
    EXPECT_EQ(dos_drive_folder(1), root + "/a");
}

TEST(DosDisplay, HostNamesShownInShiftJis) {
    const std::string R(DOS_NAME_REPLACEMENT);
    struct Case {
        std::string host, shown;
    };
    for (const Case &c : {
             Case{"param.kst", "param.kst"}, Case{"日本語.txt", NIHONGO + ".txt"},
             Case{"ｱｲ", "\xB1\xB2"}, Case{"\xF0\x9F\x98\x80.kst", R + ".kst"}, // no Shift-JIS form
             Case{"caf\xC3\xA9", "caf" + R},
             Case{"a\nb\x1B", "a" + R + "b" + R}, // controls never reach the console
             Case{"\xC2\x85", R},                 // nor a C1 control
             Case{NIHONGO, NIHONGO},              // a Shift-JIS name on the host
             Case{"\xFF" + HYOU, R + HYOU}, Case{"\x85\x40z", R + "z"}, // an empty code
         }) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(dos_display_name(c.host), c.shown);
    }
}

TEST(DosDisplay, CutToTheCellKeepingPairsWhole) {
    struct Case {
        std::string text;
        std::size_t columns;
        std::string cut;
    };
    for (const Case &c : {
             Case{"param.kst", 12, "param.kst"},
             Case{"verylong.txt", 12, "verylong.txt"},
             Case{"verylongname.kst", 12, "verylongnam~"},
             Case{NIHONGO + NIHONGO + NIHONGO, 12, NIHONGO + "\x93\xFA\x96\x7B~"},
             Case{"a" + NIHONGO + NIHONGO, 12, "a" + NIHONGO + "\x93\xFA\x96\x7B~"},
             Case{"abc", 0, ""},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dos_display_cut(c.text, c.columns), c.cut);
    }
}

} // namespace
