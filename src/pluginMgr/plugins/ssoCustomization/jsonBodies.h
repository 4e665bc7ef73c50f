// The JSON bodies exchanged in record bodies. Decoders read members by exact
// key in any order; a member that is absent or not a JSON string counts as
// missing and ends decoding with false, the outputs before it already written.
// Decimal members are read like atoi; one outside the 32-bit range is missing too.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {
namespace ssoCustomization {

bool parseSetURLReq(const std::string& body, std::string& appName, int32_t& isHttps,
                    std::string& url);
bool parseuploadLogFile(const std::string& body, std::string& url, int32_t& days,
                        std::string& terminalID);
// {"appName": ...}: the request of removeURL.
bool parseRemoveURLReq(const std::string& body, std::string& appName);
bool parseLoginResp(const std::string& body, int64_t& sessionID, std::string& ticket,
                    int32_t& timeout, int32_t& notifyPort);
bool parseDevNotify(const std::string& body, std::string& devID, std::string& devNumber,
                    std::string& devLable, std::string& providerName);

// {"msg": msg}, and "reason": why after it when why is not empty (our
// addition: what the code alone does not say).
std::string packMsgBody(const std::string& msg, const std::string& why = std::string());
// {"isHttps": "<isHttps>", "url": url}
std::string packURLValue(const std::string& url, int32_t isHttps);
// {"terminalID": terminalID, "upLoadStatus": "<upLoadStatus>"}, and
// "reason": why, after them, when why is not empty (a failed upload).
std::string packUploadStatus(const std::string& terminalID, int32_t upLoadStatus,
                             const std::string& why = std::string());

// The compact login body {"appName":...,"appID":...,"token":...}.
std::string packLoginBody(const std::string& appID, const std::string& token);

}  // namespace ssoCustomization
}  // namespace vorn
