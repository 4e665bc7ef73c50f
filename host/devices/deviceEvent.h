// A key-device event as the sources hand it to deviceEvents: a record, made
// from the readers by the smart-card watch, or read once from the text a
// client sent to the devices service.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {
namespace host {

// Each of devID, devNumber, devLable and providerName, and the whole body, as a client sends them.
constexpr size_t kMaxDeviceField = 256;
constexpr size_t kMaxDeviceBody = 4096;

enum class deviceChange { insertion, removal };

struct deviceEvent {
  deviceChange change = deviceChange::insertion;
  std::string devID;
  std::string devNumber;  // the key number: never empty
  std::string devLable;
  std::string providerName;
  // The body as a client sent it, delivered unchanged; empty for the host's
  // own events, whose body is made from the fields.
  std::string asSent;
};

// The message type of its notification (insertion or removal).
int32_t messageTypeOf(deviceChange change);

// The body the sessions receive: the client's text, or
// {"devID", "devNumber", "devLable", "providerName"} in that order (text that
// is not UTF-8 written with U+FFFD in its place).
std::string deliveredBody(const deviceEvent& event);

// An event a client reports: msgType insertion or removal, the body
// {"devID", "devNumber", "devLable", "providerName"} with devNumber, each
// member present a short text. 0 with event filled, 4 for another msgType,
// 5 for a bad body.
int32_t readDeviceEvent(int32_t msgType, const std::string& jsonBody, deviceEvent& event);

// text with each sequence that is not UTF-8 replaced by U+FFFD, as the JSON
// writer does: the fields of the host's own events are made so, so that they
// read as they are delivered and remembered.
std::string asUtf8(const std::string& text);

}  // namespace host
}  // namespace vorn
