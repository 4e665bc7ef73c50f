// What identifies a key in a smart-card reader: the OpenPGP application's
// serial when the card has one, else the PIV application's card holder
// unique identifier (CHUID), otherwise its ATR together with the reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/deviceEvent.h"

namespace vorn {
namespace host {

struct cardIdentity {
  std::string keyNumber;   // devNumber of the notifications
  std::string label;       // devLable
  bool hasSerial = false;  // false: the fallback (ATR and reader)
};

// The command APDUs that read the OpenPGP application identifier and the PIV CHUID.
extern const std::vector<uint8_t> kSelectOpenPgp;
extern const std::vector<uint8_t> kGetApplicationId;
extern const std::vector<uint8_t> kSelectPiv;
extern const std::vector<uint8_t> kGetChuid;

// From the answer to GET DATA 004F (application identifier + status word):
// the serial as eight upper-case hex digits; false when it is not one.
bool openPgpIdentity(const std::vector<uint8_t>& answer, cardIdentity& identity);

// From the answer to GET DATA of the CHUID object (tag 53 holding the FASC-N
// 30 and the GUID 34, + status word): the GUID as 32 hex digits, or the FASC-N
// when the GUID is all zero; false when neither is there.
bool pivIdentity(const std::vector<uint8_t>& answer, cardIdentity& identity);

// A card without a readable serial: "ATR:<hex>@<reader>".
cardIdentity fallbackIdentity(const std::vector<uint8_t>& atr, const std::string& reader);

// The event of the card in the reader: devID the reader, devNumber and
// devLable the identity's, providerName "PC/SC"; each at most 256 bytes, UTF-8.
deviceEvent cardEvent(deviceChange change, const std::string& reader, const cardIdentity& identity);

std::string hexText(const uint8_t* bytes, size_t size);

}  // namespace host
}  // namespace vorn
