/*
 * Turns card answers and ATR bytes into the key number and label that a device event carries. The
 * two parsers take GET DATA answers with the status word still attached, and fill the identity
 * only when they return true. fallbackIdentity() covers cards that neither parser accepts, and
 * cardEvent() wraps an identity from any of them. Nothing here keeps state.
 */
#include "cardIdentity.h"

#include <algorithm>
#include <cstdio>

#include "devices/deviceEvent.h"

namespace vorn {
namespace host {

namespace {

const uint8_t kOpenPgpAid[] = {0xd2, 0x76, 0x00, 0x01, 0x24, 0x01};

// Each field of a device event is at most this long (as a client may send).
std::string bounded(const std::string& text) { return text.substr(0, kMaxDeviceField); }

bool endsWithSuccess(const std::vector<uint8_t>& answer) {
  return answer.size() >= 2 && answer[answer.size() - 2] == 0x90 &&
         answer[answer.size() - 1] == 0x00;
}

// One BER-TLV at position: tag (one or two bytes), length (short or 81/82 form)
// and where the value lies; false when it does not fit in end.
bool readTlv(const std::vector<uint8_t>& bytes, size_t position, size_t end, unsigned& tag,
             size_t& valueStart, size_t& valueSize) {
  if (position >= end) return false;
  tag = bytes[position++];
  // Low five bits all set mean that a second tag byte follows: 5F C1 becomes 0x5FC1, while 53
  // stands alone.
  if ((tag & 0x1f) == 0x1f) {
    if (position >= end) return false;
    tag = (tag << 8) | bytes[position++];
  }
  if (position >= end) return false;
  size_t length = bytes[position++];
  if (length == 0x81 || length == 0x82) {
    // 0x82 announces two length bytes: 82 01 00 gives 256.
    size_t count = length - 0x80;
    if (position + count > end) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | bytes[position++];
  } else if (length > 0x7f) {
    return false;
  }
  // Callers read the value without further checks, so it must lie wholly before end.
  if (position + length > end) return false;
  valueStart = position;
  valueSize = length;
  return true;
}

}  // namespace

// The fifth byte counts the AID bytes after it (six here, nine for PIV) and must change with them.
const std::vector<uint8_t> kSelectOpenPgp{0x00, 0xa4, 0x04, 0x00, 0x06, 0xd2,
                                          0x76, 0x00, 0x01, 0x24, 0x01, 0x00};
const std::vector<uint8_t> kGetApplicationId{0x00, 0xca, 0x00, 0x4f, 0x00};
const std::vector<uint8_t> kSelectPiv{0x00, 0xa4, 0x04, 0x00, 0x09, 0xa0, 0x00, 0x00,
                                      0x03, 0x08, 0x00, 0x00, 0x10, 0x00, 0x00};
const std::vector<uint8_t> kGetChuid{0x00, 0xcb, 0x3f, 0xff, 0x05, 0x5c,
                                     0x03, 0x5f, 0xc1, 0x02, 0x00};

// Key numbers are compared as text and remembered across restarts, so another digit format would
// stop remembered cards from matching.
std::string hexText(const uint8_t* bytes, size_t size) {
  std::string text;
  char digits[3];
  for (size_t i = 0; i < size; ++i) {
    snprintf(digits, sizeof digits, "%02X", bytes[i]);
    text += digits;
  }
  return text;
}

bool openPgpIdentity(const std::vector<uint8_t>& answer, cardIdentity& identity) {
  // 16 bytes: AID (6), version (2), manufacturer (2), serial (4), 0000; then 90 00.
  if (answer.size() < 18 || !endsWithSuccess(answer)) return false;
  if (!std::equal(std::begin(kOpenPgpAid), std::end(kOpenPgpAid), answer.begin())) return false;
  // Serial bytes 00 01 23 45 give "00012345"; leading zeros stay.
  identity.keyNumber = hexText(answer.data() + 10, 4);
  identity.label = "OpenPGP card, manufacturer " + hexText(answer.data() + 8, 2);
  identity.hasSerial = true;
  return true;
}

bool pivIdentity(const std::vector<uint8_t>& answer, cardIdentity& identity) {
  if (!endsWithSuccess(answer)) return false;
  // Leaves the status word out of the parsing.
  size_t end = answer.size() - 2;
  unsigned tag;
  size_t start, size;
  if (!readTlv(answer, 0, end, tag, start, size) || tag != 0x53) return false;
  std::string guid, fascn;
  for (size_t position = start; position < start + size;) {
    unsigned inner;
    size_t valueStart, valueSize;
    // A malformed field ends the loop, but fields found before it still count. Each good one takes
    // at least two bytes, so position always advances.
    if (!readTlv(answer, position, start + size, inner, valueStart, valueSize)) break;
    const uint8_t* value = answer.data() + valueStart;
    bool allZero = std::all_of(value, value + valueSize, [](uint8_t byte) { return byte == 0; });
    // An all-zero or wrongly sized GUID is ignored, which lets the FASC-N stand in for it.
    if (inner == 0x34 && valueSize == 16 && !allZero) guid = hexText(value, valueSize);
    if (inner == 0x30 && valueSize == 25 && !allZero) fascn = hexText(value, valueSize);
    position = valueStart + valueSize;
  }
  if (guid.empty() && fascn.empty()) return false;
  identity.keyNumber = guid.empty() ? fascn : guid;
  identity.label = guid.empty() ? "PIV card, FASC-N" : "PIV card, GUID";
  identity.hasSerial = true;
  return true;
}

cardIdentity fallbackIdentity(const std::vector<uint8_t>& atr, const std::string& reader) {
  cardIdentity identity;
  // Cards of one model can share an ATR, so the reader's name helps to tell them apart. It comes
  // last, so a cut shortens it first.
  identity.keyNumber = bounded("ATR:" + hexText(atr.data(), atr.size()) + "@" + reader);
  identity.label = "smart card without a readable serial";
  return identity;
}

deviceEvent cardEvent(deviceChange change, const std::string& reader,
                      const cardIdentity& identity) {
  deviceEvent event;
  event.change = change;
  // Cutting by bytes can split a character, so the conversion to UTF-8 comes after the cut.
  event.devID = asUtf8(bounded(reader));
  event.devNumber = asUtf8(identity.keyNumber);
  event.devLable = asUtf8(identity.label);
  event.providerName = "PC/SC";
  return event;
}

}  // namespace host
}  // namespace vorn
