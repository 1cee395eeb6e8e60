#pragma once

// Gives the asset database's classes default visibility, so that the plug-in
// (built with hidden visibility) links against the one copy in
// libvelmora_assetdb.so and shares its type identities.
#define VELMORA_ASSETDB_API __attribute__((visibility("default")))
