#pragma once

// Marks the library's two entry points; everything else stays hidden.
#ifdef _WIN32
#define SSO_PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#define SSO_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif
