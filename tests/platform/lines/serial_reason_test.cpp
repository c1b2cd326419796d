// Why a line cannot be opened, in the operator's words: each reason from the facts the
// back-end finds (faked here where the host cannot produce them: this test runs as root,
// whom no permission refuses), the lock file's name as the other serial programs give it,
// and what a real open says of a device that is missing or that another process holds.
#include "platform/lines/serial_lock.h"
#include "platform/lines/serial_reason.h"
#include "platform/lines/serial_test_util.h"

#include <grp.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

using namespace serial_test;

namespace {

TEST(SerialReason, ErrnoInTheOperatorsWords) {
    const std::pair<int, const char *> cases[] = {
        {ENOENT, "no such device"},
        {ENOTDIR, "no such device"},
        {EACCES, "permission denied"},
        {EPERM, "permission denied"},
        {EBUSY, "in use by another program"},
        {EISDIR, "a folder, not a device"},
        {EIO, "no hardware answers behind the device"},
        {ENXIO, "no hardware answers behind the device"},
        {ENODEV, "no hardware answers behind the device"},
        {EROFS, std::strerror(EROFS)}, // the rest in the system's words
    };
    for (const auto &[err, want] : cases) EXPECT_EQ(serial_reason_errno(err), want) << err;
}

TEST(SerialReason, PermissionNamesTheGroupThatGivesIt) {
    const std::pair<SerialDenied, const char *> cases[] = {
        {{"dialout", false}, "permission denied: add yourself to the group dialout"},
        {{"uucp", true}, "permission denied: the group uucp counts from your next login"},
        {{"", false}, "permission denied"},
    };
    for (const auto &[facts, want] : cases) EXPECT_EQ(serial_reason_denied(facts), want);
}

// The group is named only where joining it would help: it gives read and write, and it is
// not root's.
TEST(SerialReason, TheGroupOfADeviceIsLookedUp) {
    const group *g = ::getgrnam("dialout");
    if (g == nullptr) GTEST_SKIP() << "no group dialout on this host";
    struct Case {
        gid_t gid;
        mode_t mode;
        const char *group;
    };
    const Case cases[] = {
        {g->gr_gid, S_IFCHR | 0660, "dialout"},
        {g->gr_gid, S_IFCHR | 0640, ""}, // the group may only read
        {g->gr_gid, S_IFCHR | 0600, ""},
        {0, S_IFCHR | 0660, ""},
    };
    for (const Case &c : cases) {
        struct stat st {};
        st.st_gid = c.gid;
        st.st_mode = c.mode;
        SerialDenied d = serial_denied_of(st);
        EXPECT_EQ(d.group, c.group) << std::oct << c.mode;
        EXPECT_FALSE(d.member_later) << "root is listed in no such group";
    }
}

TEST(SerialReason, HolderByPidAndName) {
    EXPECT_EQ(serial_reason_held(1234, "picocom"), "in use by process 1234 (picocom)");
    EXPECT_EQ(serial_reason_held(1234, ""), "in use by process 1234");
    EXPECT_EQ(serial_reason_held(0, "picocom"), "in use by another program");
    EXPECT_EQ(serial_process_name(::getpid()), comm_of(::getpid()));
    EXPECT_NE(serial_process_name(::getpid()), "");
}

// minicom and picocom strip /dev/ and make each further / a _; links are resolved before
// (the device's own path is what they see in the end).
TEST(SerialLockName, AsTheOtherSerialProgramsNameIt) {
    const std::pair<const char *, const char *> cases[] = {
        {"/dev/ttyS0", "LCK..ttyS0"},
        {"/dev/ttyUSB0", "LCK..ttyUSB0"},
        {"/dev/pts/9", "LCK..pts_9"},
        {"/dev/usb/tts/0", "LCK..usb_tts_0"},
        {"/home/op/ttyV0", "LCK..ttyV0"}, // outside /dev: its last name
        {"ttyX", "LCK..ttyX"},
    };
    for (const auto &[device, want] : cases) EXPECT_EQ(serial_lock_name(device), want);
}

class SerialOpenReason : public SerialTest {};

TEST_F(SerialOpenReason, MissingDeviceAndAFolder) {
    EXPECT_EQ(serial_open("/dev/ttyNOSUCH7", SerialLine{}), -1);
    EXPECT_STREQ(serial_last_error(), "no such device");
    EXPECT_EQ(serial_open("/dev", SerialLine{}), -1);
    EXPECT_STREQ(serial_last_error(), "a folder, not a device");
    // A link to a device that is gone is a missing device too.
    const std::string dangling = lockdir / "ttyGONE";
    ASSERT_EQ(::symlink("/dev/ttyNOSUCH7", dangling.c_str()), 0);
    EXPECT_EQ(serial_open(dangling.c_str(), SerialLine{}), -1);
    EXPECT_STREQ(serial_last_error(), "no such device");
}

// A program that takes no lock file but holds the device with flock (picocom does): the
// holder is found by its open descriptor.
TEST_F(SerialOpenReason, AProcessThatHoldsTheDeviceWithoutALockFileIsNamed) {
    Pty pty;
    ASSERT_FALSE(pty.name.empty());
    int to_child[2], from_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(to_child[1]);
        ::close(from_child[0]);
        int fd = ::open(pty.name.c_str(), O_RDWR | O_NOCTTY);
        char r = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void)!::write(from_child[1], &r, 1);
        char c;
        (void)!::read(to_child[0], &c, 1);
        ::_exit(0);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    ASSERT_EQ(read_fd(from_child[0], 1), "y");
    EXPECT_EQ(serial_open(pty.name.c_str(), SerialLine{}), -1);
    EXPECT_EQ(serial_last_error(),
              "in use by process " + std::to_string(pid) + " (" + comm_of(pid) + ")");
    EXPECT_FALSE(std::filesystem::exists(lock_file(pty.name))) << "our lock is given back";
    ::close(to_child[1]);
    ::waitpid(pid, nullptr, 0);
    ::close(from_child[0]);
    int h = serial_open(pty.name.c_str(), SerialLine{});
    EXPECT_GE(h, 0) << serial_last_error();
    EXPECT_STREQ(serial_last_error(), "");
}

} // namespace
