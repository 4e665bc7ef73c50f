/*
 * Derives a card's identity from its raw answers and builds the JSON body that reports it. An
 * answer is accepted only with the success status and the expected application prefix. Where no
 * serial can be read, the ATR and the reader name make up a key number instead, and deviceBody()
 * writes both kinds in the same form.
 */
#include "cardIdentity.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace vorn {
namespace host {

namespace {

// Each field of a device event is at most this long (the host refuses more).
constexpr size_t kFieldLimit = 256;

const uint8_t kOpenPgpAid[] = {0xd2, 0x76, 0x00, 0x01, 0x24, 0x01};

std::string bounded(const std::string& text) { return text.substr(0, kFieldLimit); }

}  // namespace

const std::vector<uint8_t> kSelectOpenPgp{0x00, 0xa4, 0x04, 0x00, 0x06, 0xd2, 0x76,
                                          0x00, 0x01, 0x24, 0x01, 0x00};
const std::vector<uint8_t> kGetApplicationId{0x00, 0xca, 0x00, 0x4f, 0x00};

std::string hexText(const uint8_t* bytes, size_t size) {
  std::string text;
  char digits[3];
  for (size_t i = 0; i < size; ++i) {
    snprintf(digits, sizeof digits, "%02X", bytes[i]);
    text += digits;
  }
  return text;
}

// Leaves identity untouched on false, so the caller can go on to fill it from another application.
bool openPgpIdentity(const std::vector<uint8_t>& answer, cardIdentity& identity) {
  // 16 bytes: AID (6), version (2), manufacturer (2), serial (4), 0000; then 90 00.
  if (answer.size() < 18 || answer[answer.size() - 2] != 0x90 || answer[answer.size() - 1] != 0x00) {
    return false;
  }
  if (!std::equal(std::begin(kOpenPgpAid), std::end(kOpenPgpAid), answer.begin())) return false;
  // Bytes 10 to 13 hold the serial: 00 00 12 AB becomes "000012AB".
  identity.keyNumber = hexText(answer.data() + 10, 4);
  identity.label = "OpenPGP card, manufacturer " + hexText(answer.data() + 8, 2);
  identity.hasSerial = true;
  return true;
}

cardIdentity fallbackIdentity(const std::vector<uint8_t>& atr, const std::string& reader) {
  cardIdentity identity;
  // The reader name keeps cards with equal ATRs in two readers apart. The cut hits the end: a
  // 20-byte ATR takes 4 + 40 characters and the "@" one, which leaves 211 for the reader.
  identity.keyNumber = bounded("ATR:" + hexText(atr.data(), atr.size()) + "@" + reader);
  identity.label = "smart card without a readable serial";
  return identity;
}

std::string deviceBody(const std::string& reader, const cardIdentity& identity) {
  // The replace handler substitutes invalid UTF-8, such as a character split by the cut in
  // bounded(), where dump() would otherwise throw.
  return nlohmann::ordered_json{{"devID", bounded(reader)},
                                {"devNumber", identity.keyNumber},
                                {"devLable", identity.label},
                                {"providerName", "PC/SC"}}
      .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace host
}  // namespace vorn
