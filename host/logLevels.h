// The levels of the host's lines, as iLogger takes them (include/pluginMgr/iHost.h:
// 1 information, 16 error); the plug-in names the same two in pluginLog.h.
#pragma once

namespace vorn {
namespace host {

constexpr int kLogInfo = 1;
constexpr int kLogError = 16;

}  // namespace host
}  // namespace vorn
