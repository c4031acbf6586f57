#pragma once
// Probe values that other runs or processes of the product leave in the registry: the
// security software found by the store and the disk kind of the image component.

#include <string>

namespace base {

// "SecuritySoftwareType" of the HKLM product key; "0" while absent. The first value read
// is kept for the process.
std::string SecuritySoftwareType();

// "VDIImageDiscType" of the HKLM product key; "0" while absent, the first value read is
// kept. The first call starts the background check that writes it.
std::string VdiDiscType();
// The check itself: 1 when the image folder's drive sits on a solid-state disk, else 0.
void UpdateVdiDiscType();

// Once: the storage bus number (0 unknown, 7 USB, 11 SATA, 17 NVMe) of the drive holding
// the image component's folder; "0" when the drive does not exist.
const std::string& VdiDiskBusType();

}  // namespace base
