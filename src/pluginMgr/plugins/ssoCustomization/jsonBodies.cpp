/*
 * Turns JSON message bodies into plain values and back. Each decoder requires a JSON object and
 * chains its member reads with &&, so the order of the reads decides which outputs are filled when
 * one fails. Numbers travel as decimal text in both directions. The replies are built as ordered
 * documents and printed by serializePretty, while the login body is formatted as one compact line.
 */
#include "jsonBodies.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "jsonMember.h"
#include "jsonText.h"
#include "platform/win32.h"

namespace vorn {
namespace ssoCustomization {

namespace {

constexpr const char* kLoginAppName = "ZUVOvuzad-IVAVOV";

// Comments are not accepted in a body, and valid JSON that is no object, such as "[1]", is
// refused.
bool parseBodyObject(const std::string& body, jsonDocument& object) {
  return parseJsonText(body, false, object) && object.is_object();
}

// The member's decimal text read as atoi reads it; a number outside the 32-bit
// range counts as missing rather than wrapping ("4294967297" is not 1).
bool int32Member(const jsonDocument& object, const char* key, int32_t& out) {
  std::string text;
  if (!findTextMember(object, key, text)) return false;
  // strtoll sets errno only on failure, so a stale ERANGE from an earlier call would reject a good
  // number.
  errno = 0;
  long long value = strtoll(text.c_str(), nullptr, 10);
  // "4294967297" fits a long long and is caught by the comparisons; a text too long even for that
  // sets ERANGE. Text without digits reads as 0 and is accepted.
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
  out = static_cast<int32_t>(value);
  return true;
}

std::string decimalText(int32_t value) {
  char text[64] = {0};
  snprintf(text, sizeof text, "%d", value);
  return text;
}

}  // namespace

// With "isHttps": 1, a number instead of text, the result is false, appName is set and url is
// untouched.
bool parseSetURLReq(const std::string& body, std::string& appName, int32_t& isHttps,
                    std::string& url) {
  jsonDocument object;
  return parseBodyObject(body, object) && findTextMember(object, "appName", appName) &&
         int32Member(object, "isHttps", isHttps) && findTextMember(object, "url", url);
}

bool parseuploadLogFile(const std::string& body, std::string& url, int32_t& days,
                        std::string& terminalID) {
  jsonDocument object;
  return parseBodyObject(body, object) && findTextMember(object, "url", url) &&
         int32Member(object, "days", days) && findTextMember(object, "terminalID", terminalID);
}

bool parseRemoveURLReq(const std::string& body, std::string& appName) {
  jsonDocument object;
  return parseBodyObject(body, object) && findTextMember(object, "appName", appName);
}

bool parseLoginResp(const std::string& body, int64_t& sessionID, std::string& ticket,
                    int32_t& timeout, int32_t& notifyPort) {
  jsonDocument object;
  std::string sessionText;
  if (!parseBodyObject(body, object) || !findTextMember(object, "sessionID", sessionText))
    return false;
  // The session ID is 64 bits wide, so it bypasses int32Member and its range check.
  sessionID = _atoi64(sessionText.c_str());
  // loginToHost uses the session ID and ticket whatever is returned; reading them first means a
  // missing timeout or notifyPort costs neither.
  return findTextMember(object, "ticket", ticket) && int32Member(object, "timeout", timeout) &&
         int32Member(object, "notifyPort", notifyPort);
}

// postRemoval ignores the result and tests only devNumber. A missing devID therefore leaves
// devNumber empty and stops the posts, while a missing devLable or providerName does not.
bool parseDevNotify(const std::string& body, std::string& devID, std::string& devNumber,
                    std::string& devLable, std::string& providerName) {
  jsonDocument object;
  return parseBodyObject(body, object) && findTextMember(object, "devID", devID) &&
         findTextMember(object, "devNumber", devNumber) &&
         findTextMember(object, "devLable", devLable) &&
         findTextMember(object, "providerName", providerName);
}

std::string packMsgBody(const std::string& msg, const std::string& why) {
  jsonDocument object = jsonDocument::object();
  object["msg"] = msg;
  if (!why.empty()) object["reason"] = why;
  return serializePretty(object);
}

std::string packURLValue(const std::string& url, int32_t isHttps) {
  jsonDocument object = jsonDocument::object();
  // Written as text because int32Member takes no JSON numbers, so the value has the form a request
  // carries.
  object["isHttps"] = decimalText(isHttps);
  object["url"] = url;
  return serializePretty(object);
}

std::string packUploadStatus(const std::string& terminalID, int32_t upLoadStatus,
                             const std::string& why) {
  jsonDocument object = jsonDocument::object();
  object["terminalID"] = terminalID;
  object["upLoadStatus"] = decimalText(upLoadStatus);
  if (!why.empty()) object["reason"] = why;
  return serializePretty(object);
}

std::string packLoginBody(const std::string& appID, const std::string& token) {
  char body[1024] = {0};
  snprintf(body, sizeof body, "{\"appName\":\"%s\",\"appID\":\"%s\",\"token\":\"%s\"}",
           kLoginAppName, appID.c_str(), token.c_str());
  return body;
}

}  // namespace ssoCustomization
}  // namespace vorn
