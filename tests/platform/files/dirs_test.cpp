// The directory services: DOS masks, find first / next, the attribute query, sizes as
// DOS reports them and free space per drive.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/files/dirs.h"
#include "support/env.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;

const std::string NIHON = "\x93\xFA\x96\x7B"; // 日本 in Shift-JIS

struct MaskCase {
    std::string mask, name;
    bool match;
};
void PrintTo(const MaskCase &c, std::ostream *os) {
    *os << '"' << c.mask << "\" on \"" << c.name << "\"";
}

class DosMask : public testing::TestWithParam<MaskCase> {};

TEST_P(DosMask, Matches) {
    EXPECT_EQ(dos_mask_match(GetParam().mask, GetParam().name), GetParam().match);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, DosMask,
    testing::Values(MaskCase{"*.*", "param.kst", true}, MaskCase{"*.*", "README", true},
                    MaskCase{"*.*", ".", true}, MaskCase{"*.*", "..", true},
                    MaskCase{"*.*", ".profile", true}, MaskCase{"*", "a.b.c", true},
                    MaskCase{"*.", "README", true}, MaskCase{"*.", "a.txt", false},
                    MaskCase{"*.KST", "param.kst", true}, MaskCase{"*.KST", "my.list.kst", true},
                    MaskCase{"*.KST", "param.kst.bak", false}, MaskCase{"*.c", "main.cpp", false},
                    MaskCase{"*.c", "MAIN.C", true}, MaskCase{"A?.TXT", "a.txt", true},
                    MaskCase{"A?.TXT", "ab.txt", true}, MaskCase{"A?.TXT", "abc.txt", false},
                    MaskCase{"?B", "b", false}, MaskCase{"PARAM.KST", "param.kst", true},
                    MaskCase{"param", "param.kst", false}, MaskCase{"P*.K*", "param.kst", true},
                    MaskCase{"*.tar.gz", "a.tar.gz", true}, MaskCase{"*.tar.gz", "b.gz", false},
                    MaskCase{"????????.???", "verylongname.txt", false},
                    MaskCase{"????????.???", "param.kst", true},
                    MaskCase{NIHON + "*.*", "日本語.txt", true}, // typed Shift-JIS, host UTF-8
                    MaskCase{"?.txt", "日.txt", true},           // one character, not one byte
                    MaskCase{"??.txt", NIHON + ".txt", true},    // a Shift-JIS name on the host
                    MaskCase{"?.txt", NIHON + ".txt", false},
                    MaskCase{"*.KST", "\xF0\x9F\x98\x80.kst", true}));

class DosDirs : public testing::Test {
  protected:
    TempDir dir;
    std::string root;
    std::optional<EnvSetting> drives_env;

    void SetUp() override {
        root = fs::canonical(dir.root()).string();
        fs::create_directory(dir / "SUB");
        fs::create_directory(dir / "SUB/inner.d");
        dir.write("PARAM.KST", "0123456789");
        dir.write("param.bak", "");
        dir.write(".hidden", "");
        dir.write("日本語.txt", "abc");
        dir.write("verylongname.kst", "");
        dir.write("\xF0\x9F\x98\x80.kst", "");
        dir.write("SUB/a.c", "");
        std::string table = "C=" + root + ";D=" + root + "/gone";
        drives_env.emplace("KESTRAM_DRIVES", table.c_str());
        dos_drives_load();
    }
    void TearDown() override {
        drives_env.reset();
        dos_drives_load();
    }
    // Every entry of a search, in order.
    std::vector<DosEntry> list(const std::string &mask, uint8_t attributes) {
        std::vector<DosEntry> got;
        DosSearch s;
        DosEntry e;
        for (bool more = dos_find_first(s, mask, attributes, e); more; more = dos_find_next(s, e)) {
            got.push_back(e);
            if (got.size() > 100) break;
        }
        return got;
    }
    static std::vector<std::string> host_names(const std::vector<DosEntry> &es) {
        std::vector<std::string> n;
        for (const auto &e : es) n.push_back(e.host_name);
        return n;
    }
    static const DosEntry *find(const std::vector<DosEntry> &es, const std::string &host) {
        for (const auto &e : es)
            if (e.host_name == host) return &e;
        return nullptr;
    }
};

TEST_F(DosDirs, RootListsFilesAndFoldersWithoutDotsOrHiddenNames) {
    auto all = list("C:\\*.*", DOS_ATTR_DIRECTORY);
    auto names = host_names(all);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"PARAM.KST", "SUB", "param.bak", "verylongname.kst",
                                               "日本語.txt", "\xF0\x9F\x98\x80.kst"}));
    const DosEntry *sub = find(all, "SUB");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->attributes, DOS_ATTR_DIRECTORY);
    EXPECT_EQ(sub->size, 0u);
    const DosEntry *param = find(all, "PARAM.KST");
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->size, 10u);
    EXPECT_EQ(param->name, "PARAM.KST");
    const DosEntry *jp = find(all, "日本語.txt");
    ASSERT_NE(jp, nullptr);
    EXPECT_EQ(jp->name, "\x93\xFA\x96\x7B\x8C\xEA.txt");
    EXPECT_EQ(jp->size, 3u);
    const DosEntry *longname = find(all, "verylongname.kst");
    ASSERT_NE(longname, nullptr);
    EXPECT_EQ(longname->name, "verylongnam~"); // cut for the cell, returned whole
    const DosEntry *emoji = find(all, "\xF0\x9F\x98\x80.kst");
    ASSERT_NE(emoji, nullptr);
    EXPECT_EQ(emoji->name, std::string(DOS_NAME_REPLACEMENT) + ".kst");
    // Whatever is shown, the whole host name joined to the mask's folder opens it.
    EXPECT_EQ(dos_host_path("C:\\" + emoji->host_name), root + "/" + emoji->host_name);

    // The same folder gives the same order again.
    EXPECT_EQ(host_names(list("C:\\*.*", DOS_ATTR_DIRECTORY)), host_names(all));
}

TEST_F(DosDirs, SearchAttributesChooseFoldersAndHiddenNames) {
    auto files = host_names(list("C:\\*.*", 0));
    EXPECT_EQ(std::count(files.begin(), files.end(), "SUB"), 0);
    EXPECT_EQ(files.size(), 5u);
    auto hidden = list("C:\\*.*", DOS_ATTR_HIDDEN);
    const DosEntry *h = find(hidden, ".hidden");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->attributes & DOS_ATTR_HIDDEN, DOS_ATTR_HIDDEN);
}

TEST_F(DosDirs, AFolderBelowTheRootListsDotAndDotDotFirst) {
    auto sub = list("C:\\sub\\*.*", DOS_ATTR_DIRECTORY);
    ASSERT_EQ(sub.size(), 4u);
    EXPECT_EQ(sub[0].host_name, ".");
    EXPECT_EQ(sub[1].host_name, "..");
    EXPECT_EQ(sub[0].attributes, DOS_ATTR_DIRECTORY);
    EXPECT_EQ(sub[1].attributes, DOS_ATTR_DIRECTORY);
    auto rest = host_names({sub.begin() + 2, sub.end()});
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"a.c", "inner.d"}));
    // A mask that "." and ".." do not fit leaves them out.
    EXPECT_EQ(host_names(list("C:\\SUB\\*.C", DOS_ATTR_DIRECTORY)),
              (std::vector<std::string>{"a.c"}));
    // Relative to the current directory of the current drive (C:, at its root).
    EXPECT_EQ(host_names(list("sub\\*.c", 0)), (std::vector<std::string>{"a.c"}));
}

TEST_F(DosDirs, MasksPickCaseInsensitivelyLongNamesIncluded) {
    auto kst = host_names(list("C:\\*.KST", DOS_ATTR_DIRECTORY));
    std::sort(kst.begin(), kst.end());
    EXPECT_EQ(kst,
              (std::vector<std::string>{"PARAM.KST", "verylongname.kst", "\xF0\x9F\x98\x80.kst"}));
    EXPECT_EQ(host_names(list("C:\\" + NIHON + "*", 0)), (std::vector<std::string>{"日本語.txt"}));
}

TEST_F(DosDirs, NothingFoundForMissingDrivesFoldersAndMatches) {
    for (const char *mask : {"Q:\\*.*", "D:\\*.*", "C:\\nofolder\\*.*", "C:\\*.xyz", "C:\\SUB\\",
                             "C:\\PARAM.KST\\*.*"}) {
        DosSearch s;
        DosEntry e;
        EXPECT_FALSE(dos_find_first(s, mask, DOS_ATTR_DIRECTORY, e)) << mask;
        EXPECT_FALSE(dos_find_next(s, e)) << mask;
    }
}

TEST_F(DosDirs, AttributeQueryGoesThroughTheNameMapping) {
    dir.write("locked.txt", "x");
    ::chmod((dir / "locked.txt").c_str(), 0444);
    // Permission bits do not stop root from writing: then the file is not read-only.
    int locked = ::geteuid() == 0 ? 0 : DOS_ATTR_READONLY;
    struct Case {
        const char *name;
        int attributes;
    };
    for (const Case &c :
         {Case{"C:\\sub", DOS_ATTR_DIRECTORY}, Case{"C:", DOS_ATTR_DIRECTORY},
          Case{"C:\\param.kst", 0}, Case{"C:\\.HIDDEN", DOS_ATTR_HIDDEN},
          Case{"C:\\LOCKED.TXT", locked}, Case{"C:\\missing", -1}, Case{"Q:\\x", -1}}) {
        EXPECT_EQ(dos_attributes(c.name), c.attributes) << c.name;
    }
}

TEST(DosSizes, LengthsAsDosReportsThem) {
    struct Case {
        uint64_t bytes;
        uint32_t dos;
    };
    for (auto [bytes, dos] : {Case{0, 0}, Case{10, 10}, Case{0xFFFFFFFFull, 0xFFFFFFFFu},
                              Case{0x100000000ull, 0xFFFFFFFFu}, Case{~0ull, 0xFFFFFFFFu}}) {
        EXPECT_EQ(dos_size32(bytes), dos) << bytes;
    }
    TempDir dir;
    // The length of the file, not what text mode would deliver of it.
    HostFile f = host_file_open(dir.write("crlf.txt", "ab\r\ncd\r\n\x1Axyz").c_str(), "rb");
    EXPECT_EQ(dos_file_length(f), 12u);
    std::string big = dir / "big";
    {
        HostFile b = host_file_open(big.c_str(), "wb");
        ASSERT_TRUE(b);
        ASSERT_EQ(::ftruncate(::fileno(b.get()), off_t(5) << 30), 0); // sparse
    }
    HostFile g = host_file_open(big.c_str(), "rb");
    EXPECT_EQ(dos_file_length(g), 0xFFFFFFFFu);
    HostFile null = host_file_open("/dev/null", "rb");
    EXPECT_EQ(dos_file_length(null), 0u);
    HostFile none;
    EXPECT_EQ(dos_file_length(none), 0u);
}

TEST_F(DosDirs, FreeSpaceOfEachDrive) {
    DosFreeSpace c = dos_free_space(3);
    ASSERT_EQ(c.state, DriveState::Ready);
    EXPECT_EQ(c.bytes_per_sector, 512);
    EXPECT_EQ(c.free_bytes, uint32_t(c.sectors_per_cluster) * c.free_clusters * 512);
    struct statvfs v {};
    ASSERT_EQ(::statvfs(root.c_str(), &v), 0);
    uint64_t host_free = uint64_t(v.f_bavail) * v.f_frsize;
    uint64_t cap = uint64_t(64) * 512 * 0xFFFF;
    uint64_t expect = std::min(host_free, cap);
    // Others write to the same disk meanwhile: within a cluster and 64 MiB.
    uint64_t slack = uint64_t(c.sectors_per_cluster) * 512 + (uint64_t(64) << 20);
    EXPECT_LE(c.free_bytes, expect + slack);
    EXPECT_GE(uint64_t(c.free_bytes) + slack, expect);
    // The cluster is as small as the 16-bit count allows.
    if (c.sectors_per_cluster > 1) {
        EXPECT_GE(c.free_clusters, 0x7FFF);
    }

    DosFreeSpace gone = dos_free_space(4);
    EXPECT_EQ(gone.state, DriveState::NotReady);
    EXPECT_EQ(gone.free_bytes, 0u);
    EXPECT_EQ(dos_free_space(5).state, DriveState::None);
}

} // namespace
