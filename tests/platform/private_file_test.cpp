/*
 * Tests files written for their owner alone, the folder for the user's settings and the choice of
 * an address on the local network. The file test works on the real file system and reads
 * permission bits back, while the address choice is fed made-up interface lists, so its results do
 * not depend on the machine's network. Paths are handed over in the internal form with backslashes
 * and go through NativePath before a system call sees them.
 */
#include "platform/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/network_addresses.h"
#include "platform/paths.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

using test::EnvironmentValue;
using test::TempDir;

// lstat looks at the entry itself, so a link left in place would not pass for its target. The mask
// drops the file type but keeps setuid, setgid and sticky, so a match with 0600 also means that
// none of those is set.
mode_t ModeOf(const std::string& internal) {
    struct stat st {};
    EXPECT_EQ(::lstat(NativePath(internal).c_str(), &st), 0);
    return st.st_mode & 07777;
}

// However open the user's umask, the file is the user's alone from its first byte: a file
// written open and narrowed afterwards could be read in between. A missing folder is made
// private too, and a symbolic link in the file's place is replaced, not written through.
TEST(WritePrivateFile, IsTheOwnersAloneWhateverTheUmaskAndReplacesALink) {
    const TempDir dir;
    // The umask belongs to the whole process, so it is put back before the first ASSERT, which
    // could leave the test early. At 0 it takes no bits away, so the 0600 and 0700 below cannot be
    // owed to it.
    const mode_t old = ::umask(0);
    const std::string file = JoinPath(dir.internal("new\\folder"), "secret");
    const Status written = WritePrivateFile(file, "first\n");
    ::umask(old);
    ASSERT_TRUE(written) << written.error().description;
    EXPECT_EQ(dir.Read("new/folder/secret"), "first\n");
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_EQ(ModeOf(dir.internal("new\\folder")), 0700u);
    EXPECT_TRUE(IsPrivateFile(file));

    dir.Write("elsewhere", "kept");
    const std::string link = dir.internal("link");
    ASSERT_EQ(::symlink((dir.path() / "elsewhere").c_str(), NativePath(link).c_str()), 0);
    ASSERT_TRUE(WritePrivateFile(link, "second\n"));
    EXPECT_EQ(dir.Read("elsewhere"), "kept");
    EXPECT_EQ(dir.Read("link"), "second\n");
    EXPECT_EQ(ModeOf(link), 0600u);

    dir.Write("open", "x");
    ASSERT_EQ(::chmod((dir.path() / "open").c_str(), 0644), 0);
    EXPECT_FALSE(IsPrivateFile(dir.internal("open")));
    // False also covers a file that is not there, so it does not prove that an open one exists.
    EXPECT_FALSE(IsPrivateFile(dir.internal("missing")));
}

TEST(UserConfigFolder, IsTheXdgConfigHomeElseDotConfig) {
    {
        const EnvironmentValue config("XDG_CONFIG_HOME", "/home/reader/settings");
        EXPECT_EQ(NativePath(UserConfigFolder()), "/home/reader/settings/pavrenta.filter");
    }
    const EnvironmentValue home("HOME", "/home/reader");
    // An empty and a relative value both lead to .config under HOME.
    for (const char* value : {"", "relative/folder"}) {
        const EnvironmentValue config("XDG_CONFIG_HOME", value);
        EXPECT_EQ(NativePath(UserConfigFolder()), "/home/reader/.config/pavrenta.filter") << value;
    }
}

TEST(ChooseLanAddress, PicksTheHomeNetworkOverLoopbackBridgesAndTunnels) {
    struct Case {
        const char* name;
        std::vector<InterfaceAddress> addresses;
        const char* chosen;
    };
    // The two flags are up and then loopback: lo has both, and the wlan0 entry that is down has
    // neither.
    const InterfaceAddress lo{"lo", "127.0.0.1", true, true};
    const InterfaceAddress wifi{"wlan0", "192.168.1.23", true, false};
    const InterfaceAddress office{"eth0", "10.0.5.7", true, false};
    const InterfaceAddress docker{"docker0", "172.17.0.1", true, false};
    const InterfaceAddress vpn{"tun0", "192.168.255.6", true, false};
    const Case cases[] = {
        {"nothing but loopback", {lo}, ""},
        {"the one real interface", {lo, wifi}, "192.168.1.23"},
        {"192.168 before 10", {lo, office, wifi}, "192.168.1.23"},
        {"a container bridge is no home network", {lo, docker, office}, "10.0.5.7"},
        {"nor a VPN's tunnel in 192.168", {lo, vpn, office}, "10.0.5.7"},
        {"a bridge when it is all there is", {lo, docker}, "172.17.0.1"},
        {"an interface that is down",
         {lo, {"wlan0", "192.168.1.23", false, false}, office},
         "10.0.5.7"},
        {"link-local last",
         {{"eth1", "169.254.3.4", true, false}, {"eth2", "203.0.113.9", true, false}},
         "203.0.113.9"},
        {"first of equals", {wifi, {"eth0", "192.168.0.2", true, false}}, "192.168.1.23"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseLanAddress(c.addresses), c.chosen) << c.name;
}

// The machine's own list holds its loopback address, so the reading is real.
TEST(InterfaceAddresses, ListTheLoopbackInterface) {
    bool loopback = false;
    for (const InterfaceAddress& entry : InterfaceAddresses())
        loopback = loopback || (entry.loopback && entry.address == "127.0.0.1");
    EXPECT_TRUE(loopback);
}

}  // namespace
}  // namespace pf
