#pragma once
// The host's own hardware facts, read from /sys, /proc, /dev, CPUID and the display
// server. The roots are parameters so that a copied or made-up tree can be read in their
// place. Nothing here fails: a file that cannot be read leaves its fact at the default.

#include <filesystem>
#include <vector>

#include "platform/hardware.h"

namespace platform {

struct HostRoots {
  std::filesystem::path sys = "/sys";
  std::filesystem::path proc = "/proc";
  std::filesystem::path dev = "/dev";
  std::filesystem::path udev_data = "/run/udev/data";
};

// Adapters of /sys/class/net in interface-index order, loopback left out. Wireless
// adapters are type 71 with media subtype 2; others with a hardware address are Ethernet
// with subtype 1. The instance id names the PCI or USB device behind the adapter, or
// "ROOT\NET\<index>" for a virtual one.
std::vector<NetworkInterface> HostNetworkInterfaces(const HostRoots& roots = {});

// Block devices backed by a device (disks, not loop, RAM, mapper, optical or partition
// devices), by name. Serial from the device, the virtio serial or the udev database;
// model; firmware revision.
std::vector<DiskIdentity> HostDisks(const HostRoots& roots = {});

// CPUID of the running processor (x86 only; elsewhere everything stays empty), the
// second-level translation flags of /proc/cpuinfo and whether /dev/kvm opens.
ProcessorFacts HostProcessor(const HostRoots& roots = {});

// Display-class PCI devices (class 0x03xxxx) by bus address. The description comes from
// the host's PCI id database when it has one.
std::vector<DisplayAdapter> HostDisplayAdapters(const HostRoots& roots = {});

// The X display of $DISPLAY when one can be opened; else the first connected DRM
// connector (mode and EDID size); else no screen.
ScreenFacts HostScreen(const HostRoots& roots = {});
// The DRM part of HostScreen alone.
ScreenFacts HostDrmScreen(const HostRoots& roots = {});

// /sys/class/power_supply: batteries and mains supplies. A folder without any supply is a
// desktop on mains; no folder at all means the status cannot be read.
PowerFacts HostPower(const HostRoots& roots = {});

// /sys/class/dmi/id board_vendor and board_name.
BoardFacts HostBoard(const HostRoots& roots = {});

// /sys/devices/system/memory blocks for the installed size; /proc/meminfo for the rest.
MemoryFacts HostMemory(const HostRoots& roots = {});

}  // namespace platform
