// The host readers over made-up /sys and /proc trees: what they pick, in which order, and
// the defaults they fall back to when files are missing or hold junk.

#include <gtest/gtest.h>

#include "fake_host.h"

namespace platform {
namespace {

using hardware_test::FakeHost;

// Writes the type, ifindex and address files with a trailing newline, the way sysfs shows them.
void NetAdapter(const FakeHost& host, const std::string& name, const std::string& type, const std::string& index,
                const std::string& address) {
  host.File("sys/class/net/" + name + "/type", type + "\n");
  host.File("sys/class/net/" + name + "/ifindex", index + "\n");
  host.File("sys/class/net/" + name + "/address", address + "\n");
}

TEST(HostNetworkTest, AdaptersInIndexOrderWithTheirKindAndDevice) {
  FakeHost host;
  NetAdapter(host, "lo", "772", "1", "00:00:00:00:00:00");
  NetAdapter(host, "wlan0", "1", "3", "aa:bb:cc:dd:ee:03");
  // wlan0's type file says 1, the same as eth0's, so the expected wireless kind below can only
  // come from this folder.
  host.Folder("sys/class/net/wlan0/wireless");
  host.Link("sys/class/net/wlan0/device", host.PciDevice("0000:00:14.3", "0x8086", "0x2723"));
  // The address is upper case here, yet the expected mac bytes are the same as for a lower-case
  // address, so the parse must ignore case.
  NetAdapter(host, "eth0", "1", "2", "AA:BB:CC:DD:EE:02");
  // A virtio device under a PCI function, as virtual machines have it.
  const std::string pci = host.PciDevice("0000:00:03.0", "0x1af4", "0x1000");
  // PciDevice returns an absolute path; cutting it at "sys/" makes it relative again, as File
  // needs.
  host.File(pci.substr(pci.find("sys/")) + "/virtio2/features", "1\n");
  // eth0's device link points at the virtio child, but the expected id carries the parent PCI
  // function's vendor and device, 1af4 and 1000.
  host.Link("sys/class/net/eth0/device", pci + "/virtio2");
  NetAdapter(host, "docker0", "1", "4", "02:42:ac:11:00:01");
  NetAdapter(host, "ppp0", "512", "5", "");
  NetAdapter(host, "broken", "junk", "6", "zz");

  const auto adapters = HostNetworkInterfaces(host.roots());
  // Six adapters are written, but lo and broken, whose type file holds junk, are expected to be
  // dropped. The other four come in ifindex order, 2, 3, 4, 5, not in the order they were written.
  ASSERT_EQ(adapters.size(), 4u);
  EXPECT_EQ(adapters[0].name, "eth0");
  EXPECT_EQ(adapters[0].if_type, kIfTypeEthernet);
  EXPECT_EQ(adapters[0].media_subtype, kMediaSubtypeNative802_3);
  EXPECT_EQ(adapters[0].pnp_instance_id, "PCI\\VEN_1AF4&DEV_1000");
  EXPECT_EQ(adapters[0].mac, (std::array<std::uint8_t, 6>{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x02}));
  EXPECT_EQ(adapters[1].name, "wlan0");
  EXPECT_EQ(adapters[1].if_type, kIfTypeWireless);
  EXPECT_EQ(adapters[1].media_subtype, kMediaSubtypeWireless);
  EXPECT_EQ(adapters[1].pnp_instance_id, "PCI\\VEN_8086&DEV_2723");
  EXPECT_EQ(adapters[2].name, "docker0");
  // docker0 has no device link, so its expected id is built from its ifindex, 4, padded to 0004.
  EXPECT_EQ(adapters[2].pnp_instance_id, "ROOT\\NET\\0004");
  EXPECT_EQ(adapters[3].name, "ppp0");
  EXPECT_EQ(adapters[3].if_type, kIfTypePpp);
  // ppp0 has an empty address file, and the test expects an all-zero mac for it.
  EXPECT_EQ(adapters[3].mac, (std::array<std::uint8_t, 6>{}));
}

TEST(HostNetworkTest, NoNetworkFolderMeansNoAdapters) {
  FakeHost host;
  EXPECT_TRUE(HostNetworkInterfaces(host.roots()).empty());
}

TEST(HostDisksTest, PhysicalDisksByNameWithTheirIdentity) {
  FakeHost host;
  host.File("sys/block/sda/device/model", "Samsung SSD 870  \n");
  host.File("sys/block/sda/device/rev", " 2B6Q\n");
  host.File("sys/block/sda/dev", "8:0\n");
  // The udev file is named b plus the major:minor number from sda/dev, 8:0. The serial comes from
  // its ID_SERIAL_SHORT line with the trailing spaces trimmed, and the other lines are passed
  // over.
  host.File("udev/b8:0", "S:disk/by-id/x\nE:ID_SERIAL_SHORT=S5Y1NX0R123  \nE:ID_MODEL=x\n");
  host.File("sys/block/nvme0n1/device/serial", "  NVME-SERIAL \n");
  host.File("sys/block/nvme0n1/device/model", "WD Blue\n");
  host.File("sys/block/nvme0n1/device/firmware_rev", "FW1\n");
  host.File("sys/block/vda/serial", "1026633873077007\n");
  host.Folder("sys/block/vda/device");
  host.Folder("sys/block/loop0/device");
  host.Folder("sys/block/sr0/device");
  host.Folder("sys/block/zram0");
  host.Folder("sys/block/dm-0");

  const auto disks = HostDisks(host.roots());
  // Seven block devices are written, but loop0, sr0, zram0 and dm-0 are expected to be left out.
  // The three kept ones come sorted by name: nvme0n1, sda, vda.
  ASSERT_EQ(disks.size(), 3u);
  EXPECT_EQ(disks[0].serial, "NVME-SERIAL");
  EXPECT_EQ(disks[0].model, "WD Blue");
  EXPECT_EQ(disks[0].firmware, "FW1");
  EXPECT_EQ(disks[1].serial, "S5Y1NX0R123");
  EXPECT_EQ(disks[1].model, "Samsung SSD 870");
  EXPECT_EQ(disks[1].firmware, "2B6Q");
  EXPECT_EQ(disks[2].serial, "1026633873077007");
  EXPECT_EQ(disks[2].model, "");
  // vda has only a serial, with no model or firmware, and it still counts as answering.
  EXPECT_TRUE(disks[2].Answers());
}

TEST(HostPowerTest, BatteriesAndMainsSupplies) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    bool folder;
    PowerFacts expected;
  } cases[] = {
      {"no folder: unreadable", {}, false, {false, false, kAcLineUnknown}},
      {"empty folder: a desktop on mains", {}, true, {true, false, 1}},
      {"laptop on battery",
       {{"BAT0/type", "Battery"}, {"BAT0/present", "1"}, {"AC/type", "Mains"}, {"AC/online", "0"}},
       true,
       {true, true, 0}},
      {"laptop plugged in", {{"BAT0/type", "Battery"}, {"AC/type", "Mains"}, {"AC/online", "1"}}, true, {true, true, 1}},
      {"battery without a mains supply", {{"BAT0/type", "Battery"}}, true, {true, true, kAcLineUnknown}},
      {"a battery slot without a battery", {{"BAT0/type", "Battery"}, {"BAT0/present", "0"}}, true, {true, false, 1}},
  };
  // When folder is false, the power_supply folder is never made and the facts come back unknown.
  // In "laptop plugged in", BAT0 has no present file and still counts as a battery. Only present 0
  // removes it, and then ac_line is 1, the same as for the empty folder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    if (c.folder) host.Folder("sys/class/power_supply");
    for (const auto& [file, text] : c.files) host.File("sys/class/power_supply/" + file, text + "\n");
    const PowerFacts power = HostPower(host.roots());
    EXPECT_EQ(power.known, c.expected.known);
    EXPECT_EQ(power.battery, c.expected.battery);
    EXPECT_EQ(power.ac_line, c.expected.ac_line);
  }
}

TEST(HostMemoryTest, InstalledFromMemoryBlocksAndTheRestFromMeminfo) {
  FakeHost host;
  host.File("sys/devices/system/memory/block_size_bytes", "8000000\n");  // 128 MiB, in hex
  for (int i = 0; i < 16; ++i) host.Folder("sys/devices/system/memory/memory" + std::to_string(i));
  // power is not named memoryN, and the expected total shows it is skipped; counting it would give
  // 17 blocks.
  host.Folder("sys/devices/system/memory/power");
  host.File("proc/meminfo", "MemTotal:        2000000 kB\nMemFree: 1 kB\nMemAvailable:     1048576 kB\n");
  const MemoryFacts memory = HostMemory(host.roots());
  // 16 blocks of 0x8000000 bytes, which is 128 MiB each, make 2 GiB, or 2 × 1024 × 1024 kB. The
  // meminfo figures are kB, so they are multiplied by 1024 to get bytes.
  EXPECT_EQ(memory.installed_kb, 2u * 1024 * 1024);
  EXPECT_EQ(memory.total_bytes, 2000000u * 1024);
  EXPECT_EQ(memory.available_bytes, 1048576u * 1024);
  EXPECT_TRUE(memory.known);

  // With no memory folder and no meminfo, installed is 0 and known is false.
  FakeHost empty;
  const MemoryFacts none = HostMemory(empty.roots());
  EXPECT_EQ(none.installed_kb, 0u);
  EXPECT_FALSE(none.known);
}

TEST(HostProcessorTest, SecondLevelTranslationAndKvm) {
  FakeHost host;
  // Processor 0 lists vmx, and its separate vmx flags line carries ept, which is expected to give
  // slat.
  host.File("proc/cpuinfo",
            "processor\t: 0\nflags\t\t: fpu vme vmx\nvmx flags\t: vnmi ept vpid\n\nprocessor\t: 1\nflags : npt\n");
  EXPECT_TRUE(HostProcessor(host.roots()).slat);
  host.File("proc/cpuinfo", "processor\t: 0\nflags\t\t: fpu svm\n\nprocessor\t: 1\nflags : npt\n");
  EXPECT_FALSE(HostProcessor(host.roots()).slat);  // only the first processor counts
  EXPECT_FALSE(HostProcessor(host.roots()).virtualization_enabled);
  // An empty dev/kvm file is enough; only its presence is what turns virtualization_enabled on.
  host.File("dev/kvm", "");
  EXPECT_TRUE(HostProcessor(host.roots()).virtualization_enabled);
}

TEST(HostDisplayTest, ConnectedDrmConnectorAndDisplayAdapters) {
  FakeHost host;
  host.File("sys/class/drm/card0-HDMI-A-1/status", "disconnected\n");
  host.File("sys/class/drm/card0-eDP-1/status", "connected\n");
  host.File("sys/class/drm/card0-eDP-1/modes", "2560x1600\n1920x1200\n");
  // The EDID is 128 zero bytes except bytes 21 and 22, the width and height in centimetres: 34 and
  // 22 here. The expected millimetre sizes are these values times ten.
  std::string edid(128, '\0');
  edid[21] = 34;  // cm
  edid[22] = 22;
  host.File("sys/class/drm/card0-eDP-1/edid", edid);
  const ScreenFacts screen = HostDrmScreen(host.roots());
  EXPECT_TRUE(screen.present);
  // The disconnected HDMI connector is skipped, and the size is taken from the first line of the
  // connected one's modes, 2560x1600.
  EXPECT_EQ(screen.width, 2560u);
  EXPECT_EQ(screen.height, 1600u);
  EXPECT_EQ(screen.width_mm, 340u);
  EXPECT_EQ(screen.height_mm, 220u);
  EXPECT_EQ(screen.dpi, 96u);

  FakeHost headless;
  EXPECT_FALSE(HostDrmScreen(headless.roots()).present);

  // Only the device of class 0x030000 is expected back; the 0x060100 bridge is left out even
  // though it is linked under sys/bus/pci/devices too.
  const std::string gpu = host.PciDevice("0000:01:00.0", "0x10de", "0x2503", "0x030000");
  const std::string bridge = host.PciDevice("0000:00:1f.0", "0x8086", "0x1234", "0x060100");  // not a display
  host.Link("sys/bus/pci/devices/0000:01:00.0", gpu);
  host.Link("sys/bus/pci/devices/0000:00:1f.0", bridge);
  const auto adapters = HostDisplayAdapters(host.roots());
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_EQ(adapters[0].hardware_id, "PCI\\VEN_10DE&DEV_2503");
  EXPECT_FALSE(adapters[0].description.empty());
}

TEST(HostBoardTest, DmiTablesOrNothing) {
  FakeHost host;
  host.File("sys/class/dmi/id/board_vendor", "ASUSTeK COMPUTER INC.\n");
  host.File("sys/class/dmi/id/board_name", "PRIME B450M-A\n");
  EXPECT_EQ(HostBoard(host.roots()).vendor, "ASUSTeK COMPUTER INC.");
  EXPECT_EQ(HostBoard(host.roots()).product, "PRIME B450M-A");
  // A tree with no dmi folder gives an empty vendor instead of a failure.
  FakeHost container;
  EXPECT_EQ(HostBoard(container.roots()).vendor, "");
}

}  // namespace
}  // namespace platform
