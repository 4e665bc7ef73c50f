// The host's services as plug-ins see them. The host owns every object; a
// plug-in only calls them.
#pragma once

#include "tHostRecords.h"

namespace vorn {

// printf-style log sink; level 1 information, 16 error.
struct iLogger {
  virtual void log(int level, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      = 0;

 protected:
  ~iLogger() = default;
};

struct iHostServices {
  virtual iLogger* getLogger() = 0;

 protected:
  ~iHostServices() = default;
};

struct iNotifyService {
  // Blocks until a notification of the session arrives (true: msgType and
  // jsonBody hold it) or the wait fails (false: errCode says why).
  virtual bool registerNotify(tSessionTicket* ticket, tMsgResponse* notification) = 0;
  virtual void sendNotify(tMsgResponse* notification) = 0;

 protected:
  ~iNotifyService() = default;
};

struct iHost {
  virtual iNotifyService* getNotifyService() = 0;
  virtual iHostServices* getServices() = 0;
  // Session login; the response's errCode and jsonBody carry the answer.
  virtual bool login(tMsgRequest* request, tMsgResponse* response) = 0;
  // Calls the named plug-in's onRequest with the records; the response is read afterwards.
  virtual bool routeRequest(const char* pluginName, tSessionTicket* ticket, tMsgRequest* request,
                            tMsgResponse* response) = 0;

 protected:
  ~iHost() = default;
};

struct iPluginContext {
  virtual iHost* getHost() = 0;

 protected:
  ~iPluginContext() = default;
};

}  // namespace vorn
