// The host's services as a host vendor's SDK declares them: the operations the
// plug-in calls, with operations it never calls between them, so that every
// one the plug-in calls sits in a different slot than in include/pluginMgr.
// A plug-in built against other headers calls one of the extra operations,
// which ends the host at once with its name.
//
// The test build composes an SDK from include/pluginMgr with this header in
// place of iHost.h (scripts/build-pass sdk) and runs the end-to-end tests
// against the host built from it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "tHostRecords.h"

#define SSO_SDK_NEVER_CALLED(name)                                                       \
  do {                                                                                   \
    fprintf(stderr, "plugin-host: the plug-in called %s, which it never calls\n", name); \
    abort();                                                                             \
  } while (0)

namespace vorn {

struct iLogger {
  virtual int getLevel() { SSO_SDK_NEVER_CALLED("iLogger::getLevel"); }
  virtual void flush() { SSO_SDK_NEVER_CALLED("iLogger::flush"); }
  virtual void log(int level, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      = 0;
  virtual void logBinary(int, const void*, size_t) { SSO_SDK_NEVER_CALLED("iLogger::logBinary"); }

 protected:
  ~iLogger() = default;
};

struct iHostServices {
  virtual void* getConfigService() { SSO_SDK_NEVER_CALLED("iHostServices::getConfigService"); }
  virtual void* getCryptoService() { SSO_SDK_NEVER_CALLED("iHostServices::getCryptoService"); }
  virtual iLogger* getLogger() = 0;
  virtual void* getTimerService() { SSO_SDK_NEVER_CALLED("iHostServices::getTimerService"); }

 protected:
  ~iHostServices() = default;
};

struct iNotifyService {
  virtual bool subscribe(int32_t) { SSO_SDK_NEVER_CALLED("iNotifyService::subscribe"); }
  virtual bool registerNotify(tSessionTicket* ticket, tMsgResponse* notification) = 0;
  virtual bool unregisterNotify(tSessionTicket*) {
    SSO_SDK_NEVER_CALLED("iNotifyService::unregisterNotify");
  }
  virtual bool broadcastNotify(tMsgResponse*) {
    SSO_SDK_NEVER_CALLED("iNotifyService::broadcastNotify");
  }
  virtual void sendNotify(tMsgResponse* notification) = 0;

 protected:
  ~iNotifyService() = default;
};

struct iHost {
  virtual int32_t getHostVersion() { SSO_SDK_NEVER_CALLED("iHost::getHostVersion"); }
  virtual iNotifyService* getNotifyService() = 0;
  virtual void* getPluginList() { SSO_SDK_NEVER_CALLED("iHost::getPluginList"); }
  virtual iHostServices* getServices() = 0;
  virtual bool logout(tMsgRequest*, tMsgResponse*) { SSO_SDK_NEVER_CALLED("iHost::logout"); }
  virtual bool login(tMsgRequest* request, tMsgResponse* response) = 0;
  virtual bool checkTicket(tSessionTicket*) { SSO_SDK_NEVER_CALLED("iHost::checkTicket"); }
  virtual bool routeRequest(const char* pluginName, tSessionTicket* ticket, tMsgRequest* request,
                            tMsgResponse* response) = 0;
  virtual bool routeNotify(const char*, tMsgResponse*) {
    SSO_SDK_NEVER_CALLED("iHost::routeNotify");
  }

 protected:
  ~iHost() = default;
};

struct iPluginContext {
  virtual const char* getPluginFolder() { SSO_SDK_NEVER_CALLED("iPluginContext::getPluginFolder"); }
  virtual iHost* getHost() = 0;

 protected:
  ~iPluginContext() = default;
};

}  // namespace vorn
