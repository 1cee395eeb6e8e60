#pragma once

// Marks a class or function as part of the plug-in's public interface. The
// plug-in is built with hidden visibility; only what carries this macro (and
// zebPluginRegister) is exported from libvelmora_binarization.so.
#define VELMORA_EXPORT __attribute__((visibility("default")))
