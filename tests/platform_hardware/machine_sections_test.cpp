// machine.json describes another machine: its sections replace or override the host's
// facts, and a malformed section gives the host's facts with an error naming the file.

#include <gtest/gtest.h>

#include "platform/code_page.h"
#include "platform/hardware.h"
#include "platform/host_hardware.h"
#include "tests/support/temp_prefix.h"

namespace platform {
namespace {

// Each test gets a fresh temporary prefix. WriteMachine replaces its machine.json, and the readers
// consult that file on each call, so a later WriteMachine in the same test changes what the
// following calls report.
class MachineSectionsTest : public ::testing::Test {
 protected:
  support::TempPrefix prefix_;
};

// Interface, disk and adapter lists stand for the host's whole list. Processor, screen, power and
// board objects change only the fields they name and leave the others as the host reports them.
TEST_F(MachineSectionsTest, ListsReplaceTheHostsAndObjectsOverrideFields) {
  prefix_.WriteMachine(R"({
    "interfaces": [{"name": "eth9", "mac": "00-1A-2B-3C-4D-5E", "pnp_instance_id": "PCI\\VEN_8086&DEV_15BB"},
                   {"mac": "00:00:00:00:00:01", "if_type": 71, "media_subtype": 2}],
    "disks": [{"serial": "S1", "model": "M1", "firmware": "F1"}],
    "processor": {"vendor": "GenuineIntel", "max_leaf": 22, "brand": "Test CPU", "features": ["avx", "aes"],
                  "hypervisor": {"vendor": "Microsoft Hv", "max_leaf": 1073741836, "interface": "Hv#1",
                                 "features_ebx": 2048},
                  "virtualization_enabled": true},
    "adapters": [{"description": "GPU", "hardware_id": "PCI\\VEN_10DE&DEV_2503"}],
    "screen": {"width": 1920, "height": 1080, "width_mm": 527, "height_mm": 296, "dpi": 120},
    "power": {"battery": true, "ac_line": 0},
    "board": {"vendor": "Board Maker"}
  })");
  // One error string is shared by every reader below; it stays empty only if no section along the
  // way was rejected.
  std::string error;
  const auto adapters = NetworkInterfaces(&error);
  // Two entries whatever the host has, because the described list is the whole list.
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[0].name, "eth9");
  EXPECT_EQ(adapters[0].mac, (std::array<std::uint8_t, 6>{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}));
  EXPECT_EQ(adapters[0].if_type, kIfTypeEthernet);  // the defaults of a described adapter
  EXPECT_EQ(adapters[0].media_subtype, kMediaSubtypeNative802_3);
  // The second entry sets if_type and media_subtype itself, so the defaults seen on the first
  // entry do not apply to it.
  EXPECT_EQ(adapters[1].if_type, kIfTypeWireless);
  ASSERT_EQ(Disks(&error).size(), 1u);
  // Called without an error pointer, the reader still applies the description.
  EXPECT_EQ(Disks().front().serial, "S1");

  const ProcessorFacts cpu = Processor(&error);
  EXPECT_EQ(cpu.vendor, "GenuineIntel");
  EXPECT_EQ(cpu.brand, "Test CPU");
  EXPECT_TRUE(cpu.avx);
  EXPECT_TRUE(cpu.aes);
  EXPECT_FALSE(cpu.avx2);  // the list replaces the host's flags
  EXPECT_FALSE(cpu.movbe);
  // True because the processor object carries a hypervisor object.
  EXPECT_TRUE(cpu.hypervisor);
  EXPECT_EQ(cpu.hypervisor_features_ebx, 2048u);
  EXPECT_TRUE(cpu.virtualization_enabled);
  EXPECT_EQ(cpu.slat, HostProcessor().slat);  // not named: the host's

  EXPECT_EQ(DisplayAdapters().front().description, "GPU");
  EXPECT_EQ(Screen().dpi, 120u);
  // Giving a screen object makes present true, although the object does not name that field.
  EXPECT_TRUE(Screen().present);
  EXPECT_TRUE(Power().battery);
  EXPECT_EQ(Power().ac_line, 0);
  EXPECT_EQ(Board().vendor, "Board Maker");
  EXPECT_EQ(error, "");
}

// A null screen means no screen, while a null power leaves power unknown. A false hypervisor turns
// off the host's flag.
TEST_F(MachineSectionsTest, NoScreenAndUnreadablePower) {
  prefix_.WriteMachine(R"({"screen": null, "power": null, "processor": {"hypervisor": false}})");
  EXPECT_FALSE(Screen().present);
  EXPECT_FALSE(Power().known);
  EXPECT_FALSE(Processor().hypervisor);
}

// A rejected section falls back to the host's whole section, not to a partial merge, and the error
// names both the file and the section.
TEST_F(MachineSectionsTest, AMalformedSectionGivesTheHostsFactsAndAnError) {
  const struct {
    const char* name;
    const char* json;
  } cases[] = {
      {"bad address", R"({"interfaces": [{"mac": "00:11"}]})"},
      {"not a list", R"({"interfaces": {"mac": "00:11:22:33:44:55"}})"},
      {"negative type", R"({"interfaces": [{"mac": "00:11:22:33:44:55", "if_type": -1}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prefix_.WriteMachine(c.json);
    std::string error;
    // The same count as the host's list shows the described list was dropped as a whole.
    EXPECT_EQ(NetworkInterfaces(&error).size(), HostNetworkInterfaces().size());
    EXPECT_NE(error.find("machine.json: malformed machine description: \"interfaces\""), std::string::npos) << error;
  }
  // An unknown feature name rejects the whole processor section, so even the brand, which the
  // description never set, comes from the host.
  prefix_.WriteMachine(R"({"processor": {"features": ["sse9"]}})");
  std::string error;
  EXPECT_EQ(Processor(&error).brand, HostProcessor().brand);
  EXPECT_NE(error.find("unknown processor feature \"sse9\""), std::string::npos) << error;
  // An ac_line of 7 is not taken, so the host's value comes back.
  prefix_.WriteMachine(R"({"power": {"ac_line": 7}})");
  EXPECT_EQ(Power(&error).ac_line, HostPower().ac_line);

  // Text that is not JSON rejects every section, and Disks reports it as a malformed description.
  prefix_.WriteMachine("{not json");
  error.clear();
  EXPECT_EQ(Disks(&error).size(), HostDisks().size());
  EXPECT_NE(error.find("malformed machine description"), std::string::npos);
}

// Without a windows section the code page is 936. A described 1252 replaces it, and a negative
// value is not taken, which gives 936 again.
TEST_F(MachineSectionsTest, AnsiCodePageIsSimplifiedChineseUnlessDescribed) {
  EXPECT_EQ(AnsiCodePage(), 936u);
  prefix_.WriteMachine(R"({"windows": {"ansi_code_page": 1252}})");
  EXPECT_EQ(AnsiCodePage(), 1252u);
  prefix_.WriteMachine(R"({"windows": {"ansi_code_page": -1}})");
  EXPECT_EQ(AnsiCodePage(), 936u);
}

}  // namespace
}  // namespace platform
