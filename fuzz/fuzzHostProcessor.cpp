// The host's front processor and multiplexed processor, with its own services
// and the plug-in's service registered, fed arbitrary bytes through memory transports.
#include <thrift/processor/TMultiplexedProcessor.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "rpc/callFraming.h"
#include "fileSystem.h"
#include "rpc/hostServices.h"
#include "plugin/pluginHost.h"
#include "memoryCall.h"
#include "rpc/ssoCustomizationServiceHandler.h"
#include "ssoCustomization.h"

using namespace vorn::host;

namespace {

// Holds one in-process host, its services registered by name on a multiplexed processor, for the
// fuzz entry point below. The first input builds it together with a connection registry and a
// dispatcher; each input's bytes then go through processConnection to that dispatcher. These
// objects are static, so what one input changes in them can still be there for the next.
struct hostUnderTest {
  hostUnderTest()
      : logger(logDirectory()),
        sessions({{"admin", "admin-id", "admin-token"}}, std::chrono::seconds(60)),
        core(logger, sessions, statuses, 0),
        events(logger, sessions, logDirectory() + "skf.log"),
        mux(std::make_shared<apache::thrift::TMultiplexedProcessor>()) {
    // The global points at a member, so this object must stay in place for as long as the global
    // is used.
    vorn::ssoCustomization::gPluginContext = &core;
    mux->registerProcessor("ssoCustomization", com::tavi::cbb::pkimid::createServiceProcessor());
    mux->registerProcessor(
        "host", std::make_shared<hostServiceProcessor>(
                    std::make_shared<hostServiceHandler>(logger, sessions, statuses, 0)));
    mux->registerProcessor("devices",
                           std::make_shared<devicesServiceProcessor>(
                               std::make_shared<devicesServiceHandler>(sessions, events, logger)));
  }
  static std::string logDirectory() {
    static std::string directory = [] {
      // mkdtemp rewrites the X's in place, so the template is a writable array; the static result
      // gives the logger and the events one shared folder.
      char root[] = "/tmp/fuzzHost.XXXXXX";
      return std::string(mkdtemp(root)) + "/";
    }();
    return directory;
  }
  // Members are built in this order, so those handed to core and events must stay declared above
  // them.
  hostLogger logger;
  sessionTable sessions;
  uploadStatusBoard statuses;
  pluginHost core;
  deviceEvents events;
  std::shared_ptr<apache::thrift::TMultiplexedProcessor> mux;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static hostUnderTest host;
  // Calls charged against a small cap, as the server's connections are.
  static auto registry = [] {
    // The cap set here, 1u << 20, is 1,048,576 bytes; the other limits keep their defaults.
    connectionLimits limits;
    limits.callMemoryBytes = 1u << 20;
    return std::make_shared<connectionRegistry>(limits, nullptr);
  }();
  static framedDispatcher front(host.mux, registry);
  processConnection(front, data, size);
  return 0;
}
