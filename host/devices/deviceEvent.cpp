#include "deviceEvent.h"

#include <nlohmann/json.hpp>

#include "messageTypes.h"
#include "resultCodes.h"

namespace vorn {
namespace host {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// The fields in their order in a body; false when one present is not a short text.
bool readFields(const nlohmann::json& body, deviceEvent& event) {
  std::string* fields[] = {&event.devID, &event.devNumber, &event.devLable, &event.providerName};
  const char* names[] = {"devID", "devNumber", "devLable", "providerName"};
  for (int i = 0; i < 4; ++i) {
    auto found = body.find(names[i]);
    if (found == body.end()) continue;
    if (!found->is_string()) return false;
    *fields[i] = found->get<std::string>();
    if (fields[i]->size() > kMaxDeviceField) return false;
  }
  return body.contains("devNumber");
}

// How many bytes the sequence a lead byte begins holds (0: no lead byte), and
// the range its second byte must lie in (no overlong forms, no surrogates,
// nothing above U+10FFFF).
int sequenceLength(unsigned char lead, unsigned char& low, unsigned char& high) {
  low = 0x80;
  high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

int32_t messageTypeOf(deviceChange change) {
  return change == deviceChange::removal ? kMsgNotifyerDevOut : kMsgNotifyerDevin;
}

std::string deliveredBody(const deviceEvent& event) {
  if (!event.asSent.empty()) return event.asSent;
  return nlohmann::ordered_json{{"devID", event.devID},
                                {"devNumber", event.devNumber},
                                {"devLable", event.devLable},
                                {"providerName", event.providerName}}
      .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

int32_t readDeviceEvent(int32_t msgType, const std::string& jsonBody, deviceEvent& event) {
  if (msgType != kMsgNotifyerDevin && msgType != kMsgNotifyerDevOut) return kCodeMsgTypeError;
  if (jsonBody.size() > kMaxDeviceBody) return kCodeBodyInvalid;
  nlohmann::json body = nlohmann::json::parse(jsonBody, nullptr, false);
  deviceEvent read;
  if (!body.is_object() || !readFields(body, read)) return kCodeBodyInvalid;
  read.change = msgType == kMsgNotifyerDevOut ? deviceChange::removal : deviceChange::insertion;
  read.asSent = jsonBody;
  event = std::move(read);
  return kCodeSuccessful;
}

std::string asUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += text[i++];
      continue;
    }
    unsigned char low, high;
    int length = sequenceLength(lead, low, high);
    // The longest start of a sequence that could still be one is replaced as
    // a whole; the byte that ends it is looked at afresh.
    size_t end = i + 1;
    for (int k = 1; k < length && end < text.size(); ++k, ++end) {
      unsigned char next = static_cast<unsigned char>(text[end]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) break;
    }
    if (length > 0 && end - i == static_cast<size_t>(length)) {
      out.append(text, i, end - i);
    } else {
      out += kReplacement;
    }
    i = end;
  }
  return out;
}

}  // namespace host
}  // namespace vorn
