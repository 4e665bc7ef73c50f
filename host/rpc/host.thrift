// The stand-in host's own services, beside the plug-ins' services on the
// same multiplexed server: "host" (sessions, upload status) and "devices"
// (simulated key-device events).
include "ssoCustomization.thrift"

namespace cpp vorn.host

service hostService {
  // req.msgType enMsg_Login, req.jsonBody {"appName", "appID", "token"}; the
  // answer's jsonBody {"sessionID", "ticket", "timeout", "notifyPort"}.
  ssoCustomization.msgResponse login(1: ssoCustomization.msgRequest req),
  // req.msgType enMsg_LogOut; ends the session of tk.
  ssoCustomization.msgResponse logout(1: ssoCustomization.sessionTicket tk,
                                      2: ssoCustomization.msgRequest req),
  // The position after the newest upload-status message; pass it to waitUploadStatus.
  i64 uploadStatusCursor(1: ssoCustomization.sessionTicket tk),
  // Waits up to timeoutMs for an upload-status message for terminalID newer than
  // afterCursor; errCode 0 with the status body, or 7 (timeout).
  ssoCustomization.msgResponse waitUploadStatus(1: ssoCustomization.sessionTicket tk,
                                                2: string terminalID, 3: i64 afterCursor,
                                                4: i32 timeoutMs),
  // errCode 0 with jsonBody: what the host knows of itself (version, uptime,
  // the plug-in, device sources, sessions, connections, the last removal).
  ssoCustomization.msgResponse status(1: ssoCustomization.sessionTicket tk),
  // errCode 0 with jsonBody holding the metrics as Prometheus text (not JSON):
  // what the metrics file of node_exporter's textfile collector holds.
  ssoCustomization.msgResponse metrics(1: ssoCustomization.sessionTicket tk)
}

service devicesService {
  // req.msgType enMsg_NotifyerDevin or enMsg_NotifyerDevOut, req.jsonBody
  // {"devID", "devNumber", "devLable", "providerName"}: delivered to every
  // session waiting for notifications.
  ssoCustomization.msgResponse deviceEvent(1: ssoCustomization.sessionTicket tk,
                                           2: ssoCustomization.msgRequest req)
}
