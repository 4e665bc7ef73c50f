// Copies between the RPC records and the host's plain records, both ways: the
// plug-in's handler and the host pass the same fields the same way.
#pragma once

#include "ssoCustomization_types.h"
#include "tHostRecords.h"

namespace vorn {

inline void copyToHost(const com::tavi::cbb::pkimid::msgRequest& from, tMsgRequest& to) {
  to.reqid = from.reqid;
  to.msgType = from.msgType;
  to.version = from.version;
  to.extend = from.extend;
  to.jsonBody->assign(from.jsonBody.c_str());
}

inline void copyToHost(const com::tavi::cbb::pkimid::sessionTicket& from, tSessionTicket& to) {
  to.sessionID = from.sessionID;
  to.ticket = from.ticket;
}

inline void copyFromHost(const tMsgResponse& from, com::tavi::cbb::pkimid::msgResponse& to) {
  to.respid = from.respid;
  to.msgType = from.msgType;
  to.version = from.version;
  to.errCode = from.errCode;
  to.extend = from.extend;
  to.jsonBody = from.jsonBody->toString();
}

}  // namespace vorn
