#pragma once

// Gives the data model's classes and functions default visibility, so that
// the plug-in (built with hidden visibility) links against the one copy in
// libvelmora_datamodel.so and shares its type identities and interned type
// names.
#define VELMORA_DATAMODEL_API __attribute__((visibility("default")))
