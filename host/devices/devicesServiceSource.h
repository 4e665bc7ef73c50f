// The devices service as a source of key events: clients (tests, demos,
// ssoctl device) report insertions and removals over RPC.
#pragma once

#include <thrift/processor/TMultiplexedProcessor.h>

#include "deviceEvents.h"
#include "deviceSource.h"
#include "sessions/sessionTable.h"

namespace vorn {
namespace host {

class devicesServiceSource : public iDeviceSource {
 public:
  devicesServiceSource(apache::thrift::TMultiplexedProcessor& mux, sessionTable& sessions,
                       deviceEvents& events, iLogger& logger);

  const char* name() const override { return "rpc"; }
  // Registers the "devices" service; calls are served once the server runs.
  void start() override;
  // Its calls end with the server's.
  bool stop() override { return true; }
  std::string state() override { return "the devices service"; }

 private:
  // Not owned: the host drops it, with the plug-in's processor, before unloading the plug-in.
  apache::thrift::TMultiplexedProcessor& mMux;
  sessionTable& mSessions;
  deviceEvents& mEvents;
  iLogger& mLogger;
};

}  // namespace host
}  // namespace vorn
