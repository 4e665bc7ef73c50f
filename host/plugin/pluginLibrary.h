#pragma once

#include <string>

#include "iPlugin.h"
#include "outcome.h"

namespace vorn {
namespace host {

// A plug-in library loaded at run time, with its two entry points
// "<name>_createPlugin" and "<name>_releasePlugin".
class pluginLibrary {
 public:
  pluginLibrary() = default;
  ~pluginLibrary();

  // A failure (saying why) when the library or an entry point cannot be found.
  outcome open(const std::string& path, const std::string& pluginName);
  void close();

  tCreatePluginFunc create = nullptr;
  tReleasePluginFunc release = nullptr;

  pluginLibrary(const pluginLibrary&) = delete;
  pluginLibrary& operator=(const pluginLibrary&) = delete;

 private:
  void* mHandle = nullptr;
};

}  // namespace host
}  // namespace vorn
