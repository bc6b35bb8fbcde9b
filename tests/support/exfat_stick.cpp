/*
 * Writes a small exFAT volume byte by byte, attaches the image to a loop device and mounts it
 * through exfat-fuse. The constructor goes through these steps in order and stops at the first
 * that fails, leaving the reason in m_skip; the destructor undoes just the steps that were
 * reached, the mount before the loop device. The layout constants, FormattedImage and its helpers
 * must agree with each other, because the same sizes and places are written into the boot sector,
 * the allocation table and the root folder.
 */
#include "support/exfat_stick.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/process.h"

namespace pf::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSector = 512;
constexpr uint32_t kSectors = 65536;  // 32 MiB
// 8 sectors of 512 bytes make the 4096.
constexpr uint8_t kClusterShift = 3;  // 4 KiB clusters
// Counted in sectors. The table has 64 * 512 / 4 = 8192 entries, enough for the 7936 clusters and
// the two reserved ones before them.
constexpr uint32_t kFatOffset = 128, kFatLength = 64, kHeapOffset = 2048;
// (65536 - 2048) / 8 = 7936.
constexpr uint32_t kClusters = (kSectors - kHeapOffset) >> kClusterShift;

// Writes the value low byte first, whatever the machine's own order: 0xAA55 is stored as 55 AA.
// The image must already reach past at + sizeof(T).
template <class T>
void Put(std::vector<uint8_t>& image, size_t at, T value) {
    for (size_t i = 0; i < sizeof(T); ++i)
        image[at + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

// exFAT's checksum step: rotate right by one bit, then add the byte, wrapping at 32 bits. The boot
// region and the up-case table share it.
uint32_t Turn(uint32_t sum, uint8_t byte) {
    return ((sum << 31) | (sum >> 1)) + byte;
}

// The byte offset of a cluster. Numbering starts at 2, so cluster 2 lies at 2048 * 512 = 1048576
// and cluster 3 is 4096 bytes further; n must not be below 2.
size_t Cluster(uint32_t n) {
    return static_cast<size_t>(kHeapOffset) * kSector + (n - 2) * (kSector << kClusterShift);
}

// A fresh exFAT volume: boot regions, one FAT, the allocation bitmap (cluster 2), an up-case
// table of ASCII (cluster 3) and an empty root folder (cluster 4).
std::vector<uint8_t> FormattedImage() {
    // The vector starts as zeros, and what is not written below relies on that, including the end
    // of the root folder.
    std::vector<uint8_t> image(static_cast<size_t>(kSectors) * kSector);
    std::vector<uint8_t> boot(12 * kSector);
    const uint8_t jump[] = {0xEB, 0x76, 0x90};
    std::memcpy(boot.data(), jump, 3);
    std::memcpy(boot.data() + 3, "EXFAT   ", 8);
    Put<uint64_t>(boot, 72, kSectors);
    Put<uint32_t>(boot, 80, kFatOffset);
    Put<uint32_t>(boot, 84, kFatLength);
    Put<uint32_t>(boot, 88, kHeapOffset);
    Put<uint32_t>(boot, 92, kClusters);
    Put<uint32_t>(boot, 96, 4);  // the root folder
    Put<uint32_t>(boot, 100, 0x50460001);
    Put<uint16_t>(boot, 104, 0x0100);
    // The sector size as a power of two, 2^9 = 512; it has to follow kSector.
    boot[108] = 9;
    boot[109] = kClusterShift;
    boot[110] = 1;
    boot[111] = 0x80;
    for (uint32_t sector = 0; sector < 9; ++sector)
        Put<uint16_t>(boot, sector * kSector + 510, 0xAA55);
    uint32_t sum = 0;
    // Must come after the last change to the first 11 sectors. The three bytes left out hold the
    // volume's flags and its share in use, which may change without a new checksum.
    for (size_t i = 0; i < 11 * kSector; ++i) {
        if (i != 106 && i != 107 && i != 112)
            sum = Turn(sum, boot[i]);
    }
    // The twelfth sector is the sum repeated 128 times.
    for (uint32_t at = 11 * kSector; at < 12 * kSector; at += 4)
        Put<uint32_t>(boot, at, sum);
    std::copy(boot.begin(), boot.end(), image.begin());
    // The backup boot region follows directly after the main one, with the same content.
    std::copy(boot.begin(), boot.end(), image.begin() + 12 * kSector);

    // Two reserved entries, then one for each of clusters 2, 3 and 4, marked as the end of its
    // chain, since each content fits a single cluster.
    const uint32_t fat[] = {0xFFFFFFF8, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    for (size_t i = 0; i < 5; ++i)
        Put<uint32_t>(image, kFatOffset * kSector + 4 * i, fat[i]);

    // The lowest bit stands for cluster 2, where the numbering starts.
    image[Cluster(2)] = 0x07;  // clusters 2, 3 and 4 are in use
    uint32_t upcaseSum = 0;
    // 128 entries of two bytes make the 256 bytes given as the table's length below; "a" (97) maps
    // to "A" (65).
    for (uint16_t c = 0; c < 128; ++c) {
        const uint16_t upper = c >= 'a' && c <= 'z' ? static_cast<uint16_t>(c - 32) : c;
        Put<uint16_t>(image, Cluster(3) + 2 * c, upper);
        // The sum runs over the bytes as stored, the low one first.
        upcaseSum = Turn(upcaseSum, static_cast<uint8_t>(upper & 0xFF));
        upcaseSum = Turn(upcaseSum, static_cast<uint8_t>(upper >> 8));
    }
    // Folder entries are 32 bytes each, so the three start at 0, 32 and 64; the zero byte after
    // them ends the folder.
    const size_t root = Cluster(4);
    image[root] = 0x83;  // volume label "PF"
    image[root + 1] = 2;
    Put<uint16_t>(image, root + 2, 'P');
    Put<uint16_t>(image, root + 4, 'F');
    image[root + 32] = 0x81;  // allocation bitmap
    Put<uint32_t>(image, root + 32 + 20, 2);
    // One bit for each cluster, rounded up to bytes: (7936 + 7) / 8 = 992.
    Put<uint64_t>(image, root + 32 + 24, (kClusters + 7) / 8);
    image[root + 64] = 0x82;  // up-case table
    Put<uint32_t>(image, root + 64 + 4, upcaseSum);
    Put<uint32_t>(image, root + 64 + 20, 3);
    Put<uint64_t>(image, root + 64 + 24, 256);
    return image;
}

// True only when the program started, ended within 60 seconds and returned 0.
bool Run(const std::string& program, const std::vector<std::string>& args) {
    auto child = StartProcess(program, args);
    return child && child->WaitFor(std::chrono::seconds(60)) && child->ExitCode() == 0;
}

// A free loop device attached to the image; other tests may take one at the same moment.
std::string AttachLoop(const fs::path& image) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0)
            return "";
        // The number is not reserved: another process can take the device before losetup does.
        // losetup then fails, and the next turn asks for a new number.
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        ::close(control);
        if (number < 0)
            return "";
        const std::string device = "/dev/loop" + std::to_string(number);
        if (Run("losetup", {device, image.string()}))
            return device;
    }
    return "";
}

}  // namespace

// An early return leaves a valid object whose Skip() is not empty. The checks come first, so
// nothing is created on a machine that cannot mount.
ExfatStick::ExfatStick() {
    if (::geteuid() != 0) {
        m_skip = "not root";
        return;
    }
    if (!fs::exists("/dev/fuse") || !fs::exists("/dev/loop-control") ||
        !FindOnPath("mount.exfat-fuse") || !FindOnPath("losetup")) {
        m_skip = "no /dev/fuse, /dev/loop-control, losetup or mount.exfat-fuse (exfat-fuse)";
        return;
    }
    const fs::path image = m_dir.path() / "stick.img";
    fs::create_directory(Path());
    const std::vector<uint8_t> bytes = FormattedImage();
    // The stream is a temporary, closed at the end of this statement, so the whole image is in the
    // file before a device is attached to it.
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Kept even when the mount below fails, so the destructor still detaches the device.
    m_loop = AttachLoop(image);
    if (m_loop.empty()) {
        m_skip = "no loop device could be attached";
        return;
    }
    if (!Run("mount.exfat-fuse", {m_loop, Path().string()})) {
        m_skip = "exfat-fuse did not mount the image";
        return;
    }
    m_mounted = true;
}

// The device is in use while mounted, so the unmount comes first. m_dir is destroyed after this
// body, when the image and the mount point are no longer needed.
ExfatStick::~ExfatStick() {
    if (m_mounted)
        Run("umount", {Path().string()});
    if (!m_loop.empty())
        Run("losetup", {"-d", m_loop});
}

}  // namespace pf::test
