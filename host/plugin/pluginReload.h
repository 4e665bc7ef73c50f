// The host's reload reaches the plug-in too: request 22 has it read its
// configuration file (SSOconf.ini) again, as it does at start.
#pragma once

#include "hostLogger.h"
#include "iPlugin.h"

namespace vorn {
namespace host {

// True when the plug-in answered 0; otherwise a line says what it answered.
bool reloadPluginConfiguration(iPlugin& plugin, hostLogger& logger);

}  // namespace host
}  // namespace vorn
