// The plug-in interface the host drives, and the export names of a plug-in library.
#pragma once

#include <cstdint>

#include "iHost.h"

namespace apache {
namespace thrift {
class TMultiplexedProcessor;
}  // namespace thrift
}  // namespace apache

namespace vorn {

// No data members and, as the host defines it, no virtual destructor: a plug-in
// is destroyed only through its library's release export.
struct iPlugin {
  virtual const char* getName() = 0;
  virtual const char* getVersion() = 0;
  virtual bool registerService(apache::thrift::TMultiplexedProcessor* mux) = 0;
  virtual bool onRequest(tSessionTicket* pSession, tMsgRequest* request,
                         tMsgResponse* response) = 0;
  virtual bool alwaysTrue(uintptr_t first, uintptr_t second) = 0;
  virtual bool alwaysFalse(uintptr_t argument) = 0;
};

typedef iPlugin* (*tCreatePluginFunc)(iPluginContext* context);
typedef void (*tReleasePluginFunc)(iPlugin* plugin);

}  // namespace vorn
