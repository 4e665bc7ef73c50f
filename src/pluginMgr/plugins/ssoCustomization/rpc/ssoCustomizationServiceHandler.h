// The service handler: hands each call to the host's router, which calls the
// plug-in's request entry, and returns what the host filled in.
#pragma once

#include "ssoCustomizationService.h"
#include "thriftPointer.h"

namespace com {
namespace tavi {
namespace cbb {
namespace pkimid {

class ssoCustomizationServiceHandler : virtual public ssoCustomizationServiceIf {
 public:
  void setURL(msgResponse& _return, const sessionTicket& tk, const msgRequest& req) override;
  void uploadLogFile(msgResponse& _return, const sessionTicket& tk, const msgRequest& req) override;
};

// A new handler and a new processor on it.
vorn::ssoCustomization::processorPointer createServiceProcessor();

}  // namespace pkimid
}  // namespace cbb
}  // namespace tavi
}  // namespace com
