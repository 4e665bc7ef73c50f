// The result codes the host, the plug-in, ssoctl and the tests answer with and
// check, by name; their messages are in the table of tErrCodeMap.cpp.
#pragma once

#include <cstdint>

namespace vorn {

constexpr int32_t kCodeSuccessful = 0;
constexpr int32_t kCodeSessionMissing = 1;  // no such session (ended, expired, unknown)
constexpr int32_t kCodeLoginInvalid = 2;    // "the status of login is invalid, try login again"
constexpr int32_t kCodeMsgTypeError = 4;
constexpr int32_t kCodeBodyInvalid = 5;
constexpr int32_t kCodeLogined = 6;  // already logged in: counts as a login
constexpr int32_t kCodeTimeout = 7;
constexpr int32_t kCodeNotAuthorized = 8;
constexpr int32_t kCodeFailed = 0xa000001;
constexpr int32_t kCodeAppNameExisted = 0xa00002c;     // "appname is existed"
constexpr int32_t kCodeAppNameNotExisted = 0xa00002e;  // "appname is not existed"
constexpr int32_t kCodeOutOfMaximum = 0xa000032;       // "Out of maximum of container"
constexpr int32_t kCodeDataTooLong = 0xd000000;        // "data is too long"

}  // namespace vorn
