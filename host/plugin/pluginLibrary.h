#pragma once

#include <string>

#include "iPlugin.h"

namespace vorn {
namespace host {

// A plug-in library loaded at run time, with its two entry points
// "<name>_createPlugin" and "<name>_releasePlugin".
class pluginLibrary {
 public:
  pluginLibrary() = default;
  ~pluginLibrary();

  // False with a reason when the library or an entry point cannot be found.
  bool open(const std::string& path, const std::string& pluginName, std::string& reason);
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
