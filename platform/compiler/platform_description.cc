/*
 * Turns a platform number into its fixed name by a bounds-checked table lookup.
 */
#include "compiler/platform_description.h"

namespace Vusk {

const char* GetPlatformName(std::int32_t platform) {
  // The position of a name is its number less one, so inserting one in the middle renumbers those
  // after it. Too many names fail to compile, but too few leave null pointers at the end, so
  // change kPlatformCount together with the list.
  static const char* const kNames[kPlatformCount] = {"Win32",
                                                     "Win64",
                                                     "Xbox",
                                                     "Xbox360",
                                                     "PS2",
                                                     "PS3_PPU",
                                                     "PS3_SPU",
                                                     "PSP",
                                                     "Linux32",
                                                     "Linux64",
                                                     "GCN",
                                                     "Wii",
                                                     "FreeBSD32",
                                                     "FreeBSD64",
                                                     "MacOSX32_PowerPC",
                                                     "MacOSX32_Intel",
                                                     "MacOSX64_Intel",
                                                     "PSP2",
                                                     "Apple_iOS",
                                                     "CYGWIN32",
                                                     "CYGWIN64"};
  // Platform 10 reads kNames[9], "Linux64". The range is tested before the subtraction, so 0 never
  // becomes index -1.
  return platform >= 1 && platform <= kPlatformCount ? kNames[platform - 1] : "Unknown";
}

}  // namespace Vusk
