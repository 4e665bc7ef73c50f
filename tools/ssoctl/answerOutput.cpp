/*
 * Turns the plug-in's answers into ssoctl's output, as readable text or as JSON, and into its exit
 * code. Bodies are parsed without exceptions, so malformed JSON becomes a discarded value that
 * fails the is_object() checks. printEndpoints and printStatus write what they understand to out;
 * a refused or unexpected answer goes through printAnswer to err instead and yields kExitRefused.
 * addRemovalLosses rewrites a status answer in place, so it has to run before printStatus for the
 * losses to show.
 */
#include "answerOutput.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "jsonMember.h"
#include "logText.h"
#include "ssoctlApp.h"
#include "tErrCodeMap.h"

namespace vorn {
namespace ssoctl {

namespace {

// Reads a number by way of the member's text: "12" gives 12, and an empty text gives -1, which no
// real count uses. Text that doesn't start with a number gives 0, as atoll does.
long long numberOf(const nlohmann::json& item, const char* key) {
  std::string text = textMember(item, key);
  return text.empty() ? -1 : std::atoll(text.c_str());
}

}  // namespace

// The cast shows a negative code as its 32-bit pattern: -1 becomes "0xffffffff (-1)". The longest
// result, "0x80000000 (-2147483648)", is 24 characters and fits the buffer. A code with an empty
// message gets no trailing space.
std::string errCodeText(int32_t code) {
  char text[32];
  snprintf(text, sizeof text, "0x%08x (%d)", static_cast<unsigned>(code), code);
  const char* message = getErrMsg(code);
  return std::string(text) + (*message != '\0' ? std::string(" ") + message : std::string());
}

void printAnswer(const msgResponse& answer, std::ostream& out, bool json) {
  if (json) {
    // The ordered type prints the members in the order written here; plain nlohmann::json would
    // sort them by name.
    nlohmann::ordered_json shown = {{"errCode", answer.errCode},
                                    {"errText", getErrMsg(answer.errCode)},
                                    {"respid", answer.respid},
                                    {"msgType", answer.msgType}};
    nlohmann::json body = nlohmann::json::parse(answer.jsonBody, nullptr, false);
    // An empty body is shown as null, one that isn't JSON as a string holding its raw text, and a
    // valid one as nested JSON: {"a":1} appears as an object, not as quoted text.
    shown["body"] = answer.jsonBody.empty() ? nlohmann::json(nullptr)
                    : body.is_discarded()   ? nlohmann::json(answer.jsonBody)
                                            : body;
    out << shown.dump(2) << "\n";
    return;
  }
  out << "errCode: " << errCodeText(answer.errCode) << "\n";
  // Beside the code's text the plug-in may say why it refused.
  if (answer.errCode != 0) {
    nlohmann::json body = nlohmann::json::parse(answer.jsonBody, nullptr, false);
    // A body that is empty, malformed or not an object simply gives no reason line; the raw body
    // is still printed below.
    std::string why = body.is_object() ? textMember(body, "reason") : std::string();
    if (!why.empty()) out << "reason: " << outsideText(why) << "\n";
  }
  out << "respid: " << answer.respid << ", msgType: " << answer.msgType << "\n";
  out << "body: " << (answer.jsonBody.empty() ? "(empty)" : answer.jsonBody) << "\n";
}

int answerExit(const msgResponse& answer) { return answer.errCode == 0 ? kExitOk : kExitRefused; }

int printEndpoints(const msgResponse& answer, bool json, std::ostream& out, std::ostream& err) {
  nlohmann::json body = nlohmann::json::parse(answer.jsonBody, nullptr, false);
  // The order matters: indexing by key throws on a value that is neither an object nor null. On an
  // object without "endpoints" the index adds a null member, which then fails is_array().
  if (answer.errCode != 0 || !body.is_object() || !body["endpoints"].is_array()) {
    printAnswer(answer, err);
    return kExitRefused;
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const nlohmann::json& item : body["endpoints"]) {
    if (!item.is_object()) continue;
    // Both output forms are built from this one normalised object, so the table can rely on every
    // member being there with the right type. The attempted count and lastResultAt appear in the
    // JSON form only. A count the plug-in left out stays -1.
    nlohmann::ordered_json shown = {{"appName", textMember(item, "appName")},
                                    {"url", textMember(item, "url")},
                                    {"attempted", numberOf(item, "attempted")},
                                    {"posted", numberOf(item, "posted")},
                                    {"failed", numberOf(item, "failed")},
                                    {"refused", numberOf(item, "refused")},
                                    {"dropped", numberOf(item, "dropped")},
                                    {"lastResult", textMember(item, "lastResult")},
                                    {"lastResultAt", numberOf(item, "lastResultAt")},
                                    {"lastLatencyMs", numberOf(item, "lastLatencyMs")},
                                    {"pendingRetries", numberOf(item, "pendingRetries")},
                                    {"notKept", numberOf(item, "notKept")},
                                    {"managedBy", textMember(item, "managedBy")}};
    // For these two, -1 means there is no value yet to show, so JSON gets null rather than a
    // number that could pass for a time or a latency.
    if (shown["lastResultAt"] == -1) shown["lastResultAt"] = nullptr;
    if (shown["lastLatencyMs"] == -1) shown["lastLatencyMs"] = nullptr;
    list.push_back(std::move(shown));
  }
  if (json) {
    out << list.dump(2) << "\n";
    return kExitOk;
  }
  char line[512];
  // The header and the row format below share their column widths, so change them together. LAST
  // MS is a string column in the rows because it can hold "-".
  snprintf(line, sizeof line, "%-20s %7s %7s %7s %7s %8s %8s %8s  %-30s %s\n", "APPLICATION",
           "POSTED", "FAILED", "REFUSED", "DROPPED", "RETRIES", "NOT KEPT", "LAST MS",
           "LAST RESULT", "URL");
  out << line;
  for (const auto& item : list) {
    // The null check has to come first: get<long long>() throws on null.
    std::string latency = item["lastLatencyMs"].is_null()
                              ? "-"
                              : std::to_string(item["lastLatencyMs"].get<long long>());
    std::string result = item["lastResult"].get<std::string>();
    snprintf(line, sizeof line, "%-20s %7lld %7lld %7lld %7lld %8lld %8lld %8s  %-30s %s\n",
             item["appName"].get<std::string>().c_str(), item["posted"].get<long long>(),
             item["failed"].get<long long>(), item["refused"].get<long long>(),
             item["dropped"].get<long long>(), item["pendingRetries"].get<long long>(),
             item["notKept"].get<long long>(), latency.c_str(),
             result.empty() ? "-" : result.c_str(), item["url"].get<std::string>().c_str());
    out << line;
    // Set by Group Policy or a drop-in file: setURL and remove-url are refused for it.
    const std::string managedBy = item["managedBy"].get<std::string>();
    if (!managedBy.empty()) out << "  managed by " << managedBy << "\n";
  }
  // Success means the list was read and shown, even when endpoints in it report failed or refused
  // posts.
  return kExitOk;
}

// Copies the losses of the last removal from the endpoints answer into the status body. If either
// answer was refused or malformed, or no removal is reported, the status stays exactly as it was.
void addRemovalLosses(msgResponse& status, const msgResponse& endpoints) {
  nlohmann::ordered_json body = nlohmann::ordered_json::parse(status.jsonBody, nullptr, false);
  nlohmann::json list = nlohmann::json::parse(endpoints.jsonBody, nullptr, false);
  if (status.errCode != 0 || endpoints.errCode != 0 || !body.is_object() || !list.is_object() ||
      !list.contains("lastRemoval") || !list["lastRemoval"].is_object()) {
    return;
  }
  const nlohmann::json& last = list["lastRemoval"];
  body["lastRemovalLosses"] = {{"devNumber", textMember(last, "devNumber")},
                               {"endpoints", numberOf(last, "endpoints")},
                               {"refused", numberOf(last, "refused")},
                               {"dropped", numberOf(last, "dropped")}};
  // Serialised again because printStatus parses jsonBody itself; the ordered type keeps the other
  // members in the order the plug-in sent them.
  status.jsonBody = body.dump();
}

int printStatus(const msgResponse& answer, bool json, std::ostream& out, std::ostream& err) {
  nlohmann::ordered_json body = nlohmann::ordered_json::parse(answer.jsonBody, nullptr, false);
  if (answer.errCode != 0 || !body.is_object()) {
    printAnswer(answer, err);
    return kExitRefused;
  }
  if (json) {
    out << body.dump(2) << "\n";
    return kExitOk;
  }
  // Flattens one level: {"a":{"b":1},"c":"x"} prints "a.b: 1" and "c: x". Strings are taken out
  // with get() because dump() would put quotes around them; arrays and deeper objects stay compact
  // JSON on one line. An empty object prints nothing.
  for (auto member = body.begin(); member != body.end(); ++member) {
    if (member->is_object()) {
      for (auto inner = member->begin(); inner != member->end(); ++inner) {
        out << member.key() << "." << inner.key() << ": "
            << (inner->is_string() ? inner->get<std::string>() : inner->dump()) << "\n";
      }
    } else {
      out << member.key() << ": "
          << (member->is_string() ? member->get<std::string>() : member->dump()) << "\n";
    }
  }
  return kExitOk;
}

}  // namespace ssoctl
}  // namespace vorn
