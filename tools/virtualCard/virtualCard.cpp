#include "virtualCard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace vorn {
namespace virtualCard {

namespace {

const std::vector<uint8_t> kGetApplicationId{0x00, 0xca, 0x00, 0x4f};
const std::vector<uint8_t> kGetChuid{0x00, 0xcb, 0x3f, 0xff, 0x05, 0x5c, 0x03, 0x5f, 0xc1, 0x02};
const std::vector<uint8_t> kGetResponse{0x00, 0xc0, 0x00, 0x00};
const std::vector<uint8_t> kOpenPgpAid{0xd2, 0x76, 0x00, 0x01, 0x24, 0x01};
const std::vector<uint8_t> kPivAid{0xa0, 0x00, 0x00, 0x03, 0x08, 0x00,
                                   0x00, 0x10, 0x00, 0x01, 0x00};
// Pieces of a long answer are at most this long.
constexpr size_t kPiece = 200;

std::string hexOf(const std::vector<uint8_t>& bytes) {
  std::string text;
  char digits[4];
  for (uint8_t byte : bytes) {
    snprintf(digits, sizeof digits, "%02X", byte);
    text += digits;
  }
  return text;
}

std::vector<uint8_t> hexBytes(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
  }
  return bytes;
}

// The CHUID object: FASC-N, GUID, expiry and a signature large enough to need pieces.
std::vector<uint8_t> chuid(const std::string& guid) {
  std::vector<uint8_t> inner{0x30, 25};
  inner.insert(inner.end(), 25, 0xd4);
  inner.push_back(0x34);
  inner.push_back(16);
  std::vector<uint8_t> id = hexBytes(guid);
  inner.insert(inner.end(), id.begin(), id.end());
  inner.insert(inner.end(), {0x35, 8, '2', '0', '3', '0', '1', '2', '3', '1'});
  inner.insert(inner.end(), {0x3e, 0x82, 0x01, 0x00});
  inner.insert(inner.end(), 256, 0x5a);
  inner.insert(inner.end(), {0xfe, 0x00});
  std::vector<uint8_t> object{0x53, 0x82, static_cast<uint8_t>(inner.size() >> 8),
                              static_cast<uint8_t>(inner.size())};
  object.insert(object.end(), inner.begin(), inner.end());
  return object;
}

// The next piece of pending: 61xx while more follows, 90 00 with the last.
std::vector<uint8_t> nextPiece(std::vector<uint8_t>& pending) {
  size_t size = std::min(pending.size(), kPiece);
  std::vector<uint8_t> answer(pending.begin(), pending.begin() + static_cast<long>(size));
  pending.erase(pending.begin(), pending.begin() + static_cast<long>(size));
  if (pending.empty()) {
    answer.insert(answer.end(), {0x90, 0x00});
  } else {
    answer.insert(answer.end(),
                  {0x61, static_cast<uint8_t>(std::min<size_t>(pending.size(), 0xff))});
  }
  return answer;
}

// One BER-TLV: a one- or two-byte tag, its length, its value.
std::vector<uint8_t> tlv(unsigned tag, const std::vector<uint8_t>& value) {
  std::vector<uint8_t> out;
  if (tag > 0xff) out.push_back(static_cast<uint8_t>(tag >> 8));
  out.push_back(static_cast<uint8_t>(tag));
  size_t size = value.size();
  if (size >= 0x100) {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
  } else if (size >= 0x80) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(size)});
  } else {
    out.push_back(static_cast<uint8_t>(size));
  }
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t>& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The data objects of an OpenPGP card 3.4 (the OpenPGP Smart Card Application
// specification) that clients read at start, for a card with no keys yet.
std::vector<uint8_t> openPgpAid(const cardIdentity& card) {
  unsigned long serial = strtoul(card.serial.c_str(), nullptr, 16);
  return {0xd2,
          0x76,
          0x00,
          0x01,
          0x24,
          0x01,
          0x03,
          0x04,
          static_cast<uint8_t>(card.manufacturer >> 8),
          static_cast<uint8_t>(card.manufacturer),
          static_cast<uint8_t>(serial >> 24),
          static_cast<uint8_t>(serial >> 16),
          static_cast<uint8_t>(serial >> 8),
          static_cast<uint8_t>(serial),
          0x00,
          0x00};
}
// Category 00, card capabilities 73: selection by full DF name, command
// chaining; status 05 90 00.
const std::vector<uint8_t> kHistoricalBytes{0x00, 0x73, 0x80, 0x01, 0x80, 0x05, 0x90, 0x00};
// Extended capabilities: key import, PW1 status changeable, private DOs,
// algorithm attributes changeable; no secure messaging, no GET CHALLENGE;
// cardholder certificate up to 2048 bytes, special DOs up to 255.
const std::vector<uint8_t> kExtendedCapabilities{0x3c, 0x00, 0x00, 0x00, 0x08,
                                                 0x00, 0x00, 0xff, 0x00, 0x00};
// RSA 2048, public exponent of 17 bits, standard import format.
const std::vector<uint8_t> kRsa2048{0x01, 0x08, 0x00, 0x00, 0x11, 0x00};
// PW1 valid for one signature, PW1/RC/PW3 up to 127 bytes, 3 tries left each (RC: none).
const std::vector<uint8_t> kPwStatus{0x00, 0x7f, 0x7f, 0x7f, 0x03, 0x00, 0x03};

std::vector<uint8_t> applicationRelatedData(const cardIdentity& card) {
  std::vector<uint8_t> discretionary =
      joined({tlv(0xc0, kExtendedCapabilities), tlv(0xc1, kRsa2048), tlv(0xc2, kRsa2048),
              tlv(0xc3, kRsa2048), tlv(0xc4, kPwStatus), tlv(0xc5, std::vector<uint8_t>(60, 0)),
              tlv(0xc6, std::vector<uint8_t>(60, 0)), tlv(0xcd, std::vector<uint8_t>(12, 0))});
  return tlv(0x6e, joined({tlv(0x4f, openPgpAid(card)), tlv(0x5f52, kHistoricalBytes),
                           tlv(0x73, discretionary)}));
}

std::vector<uint8_t> cardholderData() {
  return tlv(0x65, joined({tlv(0x5b, {}), tlv(0x5f2d, {'e', 'n'}), tlv(0x5f35, {'9'})}));
}

std::vector<uint8_t> securitySupportTemplate() { return tlv(0x7a, tlv(0x93, {0x00, 0x00, 0x00})); }

// The value of the data object GET DATA asks for; false for one the card lacks.
bool openPgpDataObject(const cardIdentity& card, unsigned tag, std::vector<uint8_t>& value) {
  switch (tag) {
    case 0x004f:
      value = openPgpAid(card);
      return true;
    case 0x005e:
      value.clear();
      return true;  // login data
    case 0x5f50:
      value.clear();
      return true;  // URL of the public key
    case 0x5f52:
      value = kHistoricalBytes;
      return true;
    case 0x0065:
      value = cardholderData();
      return true;
    case 0x006e:
      value = applicationRelatedData(card);
      return true;
    case 0x007a:
      value = securitySupportTemplate();
      return true;
    case 0x005b:
      value.clear();
      return true;
    case 0x5f2d:
      value = {'e', 'n'};
      return true;
    case 0x5f35:
      value = {'9'};
      return true;
    case 0x00c0:
      value = kExtendedCapabilities;
      return true;
    case 0x00c1:
    case 0x00c2:
    case 0x00c3:
      value = kRsa2048;
      return true;
    case 0x00c4:
      value = kPwStatus;
      return true;
    case 0x00c5:
    case 0x00c6:
      value.assign(60, 0);
      return true;
    case 0x00cd:
      value.assign(12, 0);
      return true;
    case 0x0093:
      value = {0x00, 0x00, 0x00};
      return true;
    case 0x0101:
    case 0x0102:
      value.clear();
      return true;  // private DOs (0103/0104 need a PIN)
    default:
      return false;
  }
}

// The PIV application property template: its AID and the authority's.
const std::vector<uint8_t> kPivApplicationTemplate{0x61, 0x11, 0x4f, 0x06, 0x00, 0x00, 0x10,
                                                   0x00, 0x01, 0x00, 0x79, 0x07, 0x4f, 0x05,
                                                   0xa0, 0x00, 0x00, 0x03, 0x08};

bool startsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool readExactly(int fd, uint8_t* bytes, size_t size) {
  for (size_t got = 0; got < size;) {
    ssize_t now = recv(fd, bytes + got, size - got, 0);
    if (now <= 0) return false;
    got += static_cast<size_t>(now);
  }
  return true;
}

bool sendMessage(int fd, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> message{static_cast<uint8_t>(payload.size() >> 8),
                               static_cast<uint8_t>(payload.size())};
  message.insert(message.end(), payload.begin(), payload.end());
  return send(fd, message.data(), message.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(message.size());
}

}  // namespace

std::vector<uint8_t> defaultAtr() { return {0x3b, 0x80, 0x80, 0x01, 0x01}; }

std::vector<uint8_t> answerApdu(const cardIdentity& card, const std::vector<uint8_t>& command,
                                std::vector<uint8_t>& pending) {
  bool openPgp = !card.serial.empty();
  bool piv = !card.pivGuid.empty();
  if (command.size() < 4) return {0x67, 0x00};  // wrong length
  if (startsWith(command, kGetResponse)) {
    if (pending.empty()) return {0x6a, 0x88};
    return nextPiece(pending);
  }
  pending.clear();
  uint8_t instruction = command[1];
  if (instruction == 0xa4 && command[2] == 0x04 && command.size() >= 5) {
    // SELECT by name: the AID given may be the application's, or its first bytes.
    size_t length = std::min<size_t>(command[4], command.size() - 5);
    std::vector<uint8_t> aid(command.begin() + 5, command.begin() + 5 + static_cast<long>(length));
    if (piv && length >= 5 && startsWith(kPivAid, aid)) {
      pending = kPivApplicationTemplate;
      return nextPiece(pending);
    }
    if (openPgp && length >= 6 && startsWith(kOpenPgpAid, aid)) return {0x90, 0x00};
    return {0x6a, 0x82};
  }
  if (instruction == 0xa4) return {0x6a, 0x82};  // a file: none here
  if (piv && startsWith(command, kGetChuid)) {
    pending = chuid(card.pivGuid);
    return nextPiece(pending);
  }
  if (piv && instruction == 0xcb) return {0x6a, 0x82};  // another PIV object: none
  if (openPgp && instruction == 0xca) {
    std::vector<uint8_t> value;
    if (!openPgpDataObject(card, (static_cast<unsigned>(command[2]) << 8) | command[3], value)) {
      return {0x6a, 0x88};  // referenced data not found
    }
    pending = value;
    return nextPiece(pending);
  }
  if (openPgp && instruction == 0x47 && command[2] == 0x81) return {0x6a, 0x88};  // no key to read
  if (openPgp && instruction == 0x20) {
    // VERIFY: without data, the number of tries left (3, not verified);
    // the card holds no keys, so no PIN opens anything.
    return command.size() <= 5 ? std::vector<uint8_t>{0x63, 0xc3}
                               : std::vector<uint8_t>{0x69, 0x82};
  }
  return {0x6d, 0x00};  // instruction not supported
}

bool card::insert(int port, bool stayInReader) {
  remove();
  int fd = connectTo(port);
  if (fd < 0) return false;
  mSocket = fd;
  mStay = stayInReader;
  mRunning = true;
  mThread = std::thread([this, port] { serve(port); });
  return true;
}

void card::remove() {
  std::lock_guard<std::mutex> guard(mLock);
  mStay = false;
  mRunning = false;
  int fd = mSocket.exchange(-1);
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
  if (mThread.joinable()) mThread.join();
}

void card::serve(int port) {
  while (mRunning) {
    int fd = mSocket.load();
    if (fd >= 0) {
      serveConnection(fd);
      close(fd);
      mSocket.compare_exchange_strong(fd, -1);
    }
    if (!mStay || !mRunning) break;
    // The reader went away with the card still in it: come back with it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int again = connectTo(port);
    if (again >= 0) {
      int expected = -1;
      if (!mSocket.compare_exchange_strong(expected, again) || !mRunning) close(again);
    }
  }
  mRunning = false;
}

bool card::serveConnection(int fd) {
  std::vector<uint8_t> pending;

  for (;;) {
    uint8_t header[2];
    if (!readExactly(fd, header, 2)) return false;
    size_t size = (static_cast<size_t>(header[0]) << 8) | header[1];
    std::vector<uint8_t> payload(size);
    if (size > 0 && !readExactly(fd, payload.data(), size)) return false;
    if (size == 1) {
      // Power off (0), power on (1), reset (2) need no answer; 4 asks for the ATR.
      if (payload[0] == 4 && !sendMessage(fd, mIdentity.atr)) return false;
      continue;
    }
    if (!mIdentity.answersCommands) continue;
    std::vector<uint8_t> answer = answerApdu(mIdentity, payload, pending);
    if (mIdentity.trace)
      fprintf(stderr, "> %s\n< %s\n", hexOf(payload).c_str(), hexOf(answer).c_str());
    if (!sendMessage(fd, answer)) return false;
  }
}

}  // namespace virtualCard
}  // namespace vorn
