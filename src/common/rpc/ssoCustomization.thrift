// The plug-in's RPC service and the records it carries.
namespace cpp com.tavi.cbb.pkimid

// Kinds of host messages.
enum enMsgType {
  enMsg_Login = 1,
  enMsg_LogOut = 2,
  enMsg_NotifyerStart = 0x0FFF0000,
  enMsg_NotifyerDevin = 0x0FFF0001,
  enMsg_NotifyerDevOut = 0x0FFF0002,
  enMsg_NotifyerDevModify = 0x0FFF0003,
  enMsg_NotifyerSessionClose = 0x0FFF0004
}

enum pinType {
  PIN_ADMIN = 0,
  PIN_USER = 1
}

enum secRight {
  NO_SECRIGHT = 0,
  ADM_SECRIGHT = 1,
  USER_SECRIGHT = 2,
  ANYONE_SECRIGHT = 3
}

enum devType {
  devtype_skf = 0,
  devtype_csp = 1,
  devtype_pkcs11 = 2
}

// The caller's session with the host.
struct sessionTicket {
  1: i64 sessionID,
  2: string ticket
}

// One request to the plug-in; msgType selects the operation.
struct msgRequest {
  1: i32 reqid,
  2: i32 msgType,
  3: i32 version,
  4: i64 extend,
  5: string jsonBody
}

// The plug-in's answer.
struct msgResponse {
  1: i32 respid,
  2: i32 msgType,
  3: i32 version,
  4: i32 errCode,
  5: i64 extend,
  6: string jsonBody
}

service ssoCustomizationService {
  msgResponse setURL(1: sessionTicket tk, 2: msgRequest req),
  msgResponse uploadLogFile(1: sessionTicket tk, 2: msgRequest req)
}
