#pragma once

// Gives the host's interfaces and classes default visibility, so that the host
// application and a plug-in built with hidden visibility share one type
// identity for them (dynamic casts between their views work across modules).
#define KESH_HOST_API __attribute__((visibility("default")))
