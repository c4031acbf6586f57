#pragma once
// The colours of the skin.

#include "raster.h"

namespace skin {

inline const Rgba kInk = Hex(0x1F2329);        // titles
inline const Rgba kInkSoft = Hex(0x595959);    // body text
inline const Rgba kInkMute = Hex(0x8C8C8C);    // icons at rest
inline const Rgba kBlue = Hex(0x2F6BFF);       // brand
inline const Rgba kIndigo = Hex(0x6A5BFF);     // brand, second stop
inline const Rgba kBlueLight = Hex(0x4C82FF);
inline const Rgba kIndigoLight = Hex(0x8071FF);
inline const Rgba kLink = Hex(0x0080FF);
inline const Rgba kLine = Hex(0xE1E4EA);
inline const Rgba kPanel = Hex(0xF6F7FA);
inline const Rgba kDisabled = Hex(0xECEEF2);
inline const Rgba kWhite = Hex(0xFFFFFF);
inline const Rgba kDanger = Hex(0xFF4D4F);

}  // namespace skin
