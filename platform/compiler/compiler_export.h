#pragma once

// Gives the graph compiler's classes and functions default visibility, so that
// the plug-in (built with hidden visibility) links against the one copy in
// libvelmora_compiler.so and shares its type identities.
#define VELMORA_COMPILER_API __attribute__((visibility("default")))
