#pragma once

// Gives VuskUID default visibility. The plug-in, built with hidden
// visibility, exports it; the stand-ins that take and return identifiers keep
// private copies that they do not export (see their CMakeLists.txt).
#define VELMORA_IDENTIFIERS_API __attribute__((visibility("default")))
