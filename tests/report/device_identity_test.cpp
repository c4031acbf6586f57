// The device identity: which network address is chosen, and when the identity kept in the
// profile file survives a hardware change.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "report/device_identity.h"
#include "report/ini_file.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace brevox {
namespace {

using platform::NetworkInterface;

// Each adapter gets the MAC 00:11:22:33:44 followed by `last`, so the sixth byte tells the tests
// which adapter was chosen.
NetworkInterface Adapter(std::uint8_t last, std::uint32_t if_type, std::uint32_t subtype, std::string pnp) {
  NetworkInterface a;
  a.mac = {0x00, 0x11, 0x22, 0x33, 0x44, last};
  a.if_type = if_type;
  a.media_subtype = subtype;
  a.pnp_instance_id = std::move(pnp);
  return a;
}

// Two lowercase hex digits per byte with no separators; the last byte 0xab ends the text in "ab".
std::string MacText(const std::array<std::uint8_t, 6>& mac) {
  std::string text;
  for (auto b : mac) text += fmt::format("{:02x}", b);
  return text;
}

// A lower rank is better: PCI 0, wireless Ethernet 1, USB 2, unknown 3. The first adapter is kept
// unless a later one of if_type 6 or 23 has a strictly lower rank.
TEST(MacChoiceTest, FirstAdapterIsReplacedOnlyByABetterEthernetOrPppAdapter) {
  const auto usb_wired = Adapter(1, 6, 1, "USB\\VID_0BDA&PID_8153");  // rank 2
  const auto pci_wired = Adapter(2, 6, 1, "PCI\\VEN_8086&DEV_15BB");  // rank 0
  const auto wireless = Adapter(3, 71, 2, "PCI\\VEN_8086&DEV_2723");  // rank 1, not Ethernet
  const auto wireless_eth = Adapter(4, 6, 2, "PCI\\VEN_8086&DEV_2723");  // rank 1
  const auto unknown = Adapter(5, 6, 0, "");                             // rank 3
  const auto ppp_pci = Adapter(6, 23, 1, "PCI\\VEN_1234&DEV_0001");      // rank 0
  const struct {
    const char* name;
    std::vector<NetworkInterface> adapters;
    std::uint8_t chosen;
  } cases[] = {
      {"a later PCI adapter wins", {usb_wired, pci_wired}, 2},
      {"the first stays against an equal rank", {pci_wired, Adapter(9, 6, 1, "PCI\\X")}, 2},
      {"a wireless adapter of type 71 never replaces", {unknown, wireless}, 5},
      {"a wireless Ethernet adapter replaces a worse one", {usb_wired, wireless_eth}, 4},
      {"a worse later adapter does not replace", {pci_wired, usb_wired}, 2},
      {"PPP counts like Ethernet", {usb_wired, ppp_pci}, 6},
      {"the first adapter is taken whatever its type", {wireless, usb_wired}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Index 5 is the distinguishing last byte set by Adapter.
    EXPECT_EQ(ChooseMacAddress(c.adapters)[5], c.chosen);
  }
}

TEST(MacChoiceTest, WithoutAnAddressTheLastLanAdapterThenTheFixedAddress) {
  NetworkInterface zero = Adapter(0, 1, 0, "ROOT\\NET\\0000");
  zero.mac = {};
  // The all-zero MAC is skipped, 7 and 8 are both type 6 and the last one wins, and 9 is type 71,
  // so 8 is expected.
  EXPECT_EQ(ChooseMacAddress({zero, Adapter(7, 6, 0, ""), Adapter(8, 6, 0, ""), Adapter(9, 71, 2, "")})[5], 8);
  // A list that has only a zero MAC gives the same fixed address as an empty list.
  EXPECT_EQ(ChooseMacAddress({zero}), kFallbackMac);
  EXPECT_EQ(ChooseMacAddress({}), kFallbackMac);
  EXPECT_EQ(MacText(kFallbackMac), "1a2b3c4d5e6f");
}

// The disk text is serial, model and firmware joined with no separators, taken from the first disk
// whose fields are not all empty; the processor text is used as given.
TEST(IdentityPartsTest, FirstDiskThatAnswersAndTheBrandText) {
  const auto parts = MakeIdentityParts({Adapter(0xAB, 6, 1, "PCI\\V")},
                                       {{"", "", ""}, {"SN1", "Model X", "FW2"}, {"SN2", "Other", "FW"}},
                                       "Some CPU @ 3.0GHz");
  EXPECT_EQ(parts.network_text, "0011223344ab");
  EXPECT_TRUE(parts.disk_answered);
  EXPECT_EQ(parts.disk_text, "SN1Model XFW2");
  EXPECT_EQ(parts.processor_text, "Some CPU @ 3.0GHz");
  // disk_answered is false when every disk entry is empty.
  EXPECT_FALSE(MakeIdentityParts({}, {{"", "", ""}}, "").disk_answered);
}

class ProfileTest : public ::testing::Test {
 protected:
  // Builds parts directly; disk_answered follows from whether the disk text is non-empty.
  static IdentityParts Parts(std::string net, std::string disk, std::string cpu) {
    IdentityParts p;
    p.network_text = std::move(net);
    p.disk_answered = !disk.empty();
    p.disk_text = std::move(disk);
    p.processor_text = std::move(cpu);
    return p;
  }
  std::string Profile() const { return support::ReadFile(file_); }
  std::string Value(const char* key) const { return ReadProfileString(file_, "Profile", key).value_or("<none>"); }

  support::TempFolder folder_{"device-profile"};
  // The parent folder is not created here; each test creates it, or WriteFile must do so.
  std::filesystem::path file_ = folder_ / "brevox" / "GlobalMgr.db";
};

TEST_F(ProfileTest, FirstRunWritesTheExactLayout) {
  std::filesystem::create_directories(file_.parent_path());
  const auto parts = Parts("001122334455", "SN1ModelFW", "Brand");
  const auto outcome = ResolveDeviceIdentity(file_, parts);
  EXPECT_FALSE(outcome.kept);
  EXPECT_TRUE(outcome.stored);
  EXPECT_EQ(outcome.identity, Md5Hex("001122334455SN1ModelFW"));  // no processor text on a first run
  // The profile is CRLF-separated: config1 is the identity, config2 to config4 the hashes of the
  // network, disk and processor texts, and config5 is set to 1.
  EXPECT_EQ(Profile(), "[Profile]\r\nconfig1=" + outcome.identity + "\r\nconfig2=" + Md5Hex("001122334455") +
                           "\r\nconfig3=" + Md5Hex("SN1ModelFW") + "\r\nconfig4=" + Md5Hex("Brand") +
                           "\r\nconfig5=1\r\n");
  // The same machine again: kept, file untouched.
  const auto again = ResolveDeviceIdentity(file_, parts);
  EXPECT_TRUE(again.kept);
  EXPECT_EQ(again.identity, outcome.identity);
}

// The stored identity survives when only the network hash differs, but a processor change alone
// forces a new identity even though the network and disk hashes still match.
TEST_F(ProfileTest, NetworkCardChangeKeepsAndProcessorChangeRecomputes) {
  // A profile written by an earlier version with an identity of its own.
  const std::string stored = "0123456789abcdef0123456789abcdef";
  const ProfileHashes old = HashParts(Parts("001122334455", "SN1ModelFW", "Brand"));
  ASSERT_TRUE(support::WriteFile(file_, ProfileText(stored, old)));

  const auto new_card = ResolveDeviceIdentity(file_, Parts("aabbccddeeff", "SN1ModelFW", "Brand"));
  EXPECT_TRUE(new_card.kept);
  EXPECT_EQ(new_card.identity, stored);

  const auto new_cpu = ResolveDeviceIdentity(file_, Parts("001122334455", "SN1ModelFW", "Other Brand"));
  EXPECT_FALSE(new_cpu.kept);
  // The new identity is the hash of network plus disk, and config1 and config4 are rewritten to
  // match.
  EXPECT_EQ(new_cpu.identity, Md5Hex("001122334455SN1ModelFW"));
  EXPECT_EQ(Value("config1"), new_cpu.identity);
  EXPECT_EQ(Value("config4"), Md5Hex("Other Brand"));
}

TEST_F(ProfileTest, DiskAndNetworkBothChangedRecomputes) {
  ASSERT_TRUE(support::WriteFile(file_, ProfileText("0123456789abcdef0123456789abcdef",
                                             HashParts(Parts("001122334455", "SN1ModelFW", "Brand")))));
  // With two of the stored hashes different, the identity is rebuilt from the new network and disk
  // texts.
  const auto outcome = ResolveDeviceIdentity(file_, Parts("aabbccddeeff", "SN9ModelFW", "Brand"));
  EXPECT_FALSE(outcome.kept);
  EXPECT_EQ(outcome.identity, Md5Hex("aabbccddeeffSN9ModelFW"));
}

// When no disk answers, the processor text takes the disk's place in the identity, and the
// rewritten profile gets config5 set to 1.
TEST_F(ProfileTest, AnOlderProfileLackingAnAvailablePartTakesTheProcessorText) {
  // No disk answers; the old profile (config5 0) has only the network hash.
  const auto parts = Parts("001122334455", "", "Brand");
  ASSERT_TRUE(support::WriteFile(file_, "[Profile]\r\nconfig1=0123456789abcdef0123456789abcdef\r\nconfig2=" +
                                     Md5Hex("001122334455") + "\r\nconfig3=\r\nconfig4=\r\n"));
  const auto outcome = ResolveDeviceIdentity(file_, parts);
  EXPECT_FALSE(outcome.kept);
  EXPECT_EQ(outcome.identity, Md5Hex("001122334455Brand"));
  EXPECT_EQ(Value("config5"), "1");
}

// A profile is only trusted when it has the section and a config1 of exactly 32 hex characters;
// anything else gives a freshly computed identity, which is written back.
TEST_F(ProfileTest, DamagedProfilesAreRewrittenNeverTrusted) {
  const auto parts = Parts("001122334455", "SN1ModelFW", "Brand");
  const ProfileHashes hashes = HashParts(parts);
  const std::string matching = "\r\nconfig2=" + hashes.network + "\r\nconfig3=" + hashes.disk + "\r\nconfig4=" +
                               hashes.processor + "\r\nconfig5=1\r\n";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"binary garbage", std::string("\x00\xff\xfe[Prof\x01ile\n==\n", 17)},
      {"identity too short", "[Profile]\r\nconfig1=0123" + matching},
      {"identity not hex", "[Profile]\r\nconfig1=zz23456789abcdef0123456789abcdef" + matching},
      {"no section", "config1=0123456789abcdef0123456789abcdef" + matching},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(support::WriteFile(file_, c.text));
    const auto outcome = ResolveDeviceIdentity(file_, parts);
    EXPECT_FALSE(outcome.kept);
    EXPECT_EQ(outcome.identity, Md5Hex("001122334455SN1ModelFW"));
    EXPECT_EQ(Value("config1"), outcome.identity);
  }
  // A longer identity is cut to 32 characters on reading, as the profile functions do.
  ASSERT_TRUE(support::WriteFile(file_, "[Profile]\r\nconfig1=0123456789ABCDEF0123456789abcdef99" + matching));
  const auto longer = ResolveDeviceIdentity(file_, parts);
  EXPECT_TRUE(longer.kept);
  EXPECT_EQ(longer.identity, "0123456789abcdef0123456789abcdef");
}

// A regular file stands where the profile's folder should be, so the write must fail.
TEST_F(ProfileTest, AnUnwritableProfileLeavesTheIdentityInUse) {
  const auto blocked = folder_ / "file-not-folder";
  support::WriteFile(blocked, "x");
  const auto outcome = ResolveDeviceIdentity(blocked / "GlobalMgr.db", Parts("001122334455", "", ""));
  EXPECT_FALSE(outcome.stored);
  // With empty disk and processor texts, the identity is the hash of the network text alone.
  EXPECT_EQ(outcome.identity, Md5Hex("001122334455"));
}

}  // namespace
}  // namespace brevox
