#include "virtualCard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace vorn {
namespace virtualCard {

namespace {

const std::vector<uint8_t> kSelectOpenPgp{0x00, 0xa4, 0x04, 0x00, 0x06, 0xd2,
                                          0x76, 0x00, 0x01, 0x24, 0x01};
const std::vector<uint8_t> kGetApplicationId{0x00, 0xca, 0x00, 0x4f};
const std::vector<uint8_t> kSelectPiv{0x00, 0xa4, 0x04, 0x00, 0x09, 0xa0, 0x00,
                                      0x00, 0x03, 0x08, 0x00, 0x00, 0x10, 0x00};
const std::vector<uint8_t> kGetChuid{0x00, 0xcb, 0x3f, 0xff, 0x05, 0x5c, 0x03, 0x5f, 0xc1, 0x02};
const std::vector<uint8_t> kGetResponse{0x00, 0xc0, 0x00, 0x00};
// Pieces of a long answer are at most this long.
constexpr size_t kPiece = 200;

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
    answer.insert(answer.end(), {0x61, static_cast<uint8_t>(std::min<size_t>(pending.size(), 0xff))});
  }
  return answer;
}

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
  return send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
}

}  // namespace

std::vector<uint8_t> defaultAtr() { return {0x3b, 0x80, 0x80, 0x01, 0x01}; }

std::vector<uint8_t> answerApdu(const cardIdentity& card, const std::vector<uint8_t>& command,
                                std::vector<uint8_t>& pending) {
  bool openPgp = !card.serial.empty();
  bool piv = !card.pivGuid.empty();
  if (startsWith(command, kGetResponse) && !pending.empty()) return nextPiece(pending);
  pending.clear();
  if (startsWith(command, kSelectPiv)) {
    return piv ? std::vector<uint8_t>{0x90, 0x00} : std::vector<uint8_t>{0x6a, 0x82};
  }
  if (piv && startsWith(command, kGetChuid)) {
    pending = chuid(card.pivGuid);
    return nextPiece(pending);
  }
  if (startsWith(command, kSelectOpenPgp)) {
    return openPgp ? std::vector<uint8_t>{0x90, 0x00} : std::vector<uint8_t>{0x6a, 0x82};
  }
  if (openPgp && startsWith(command, kGetApplicationId)) {
    unsigned long serial = strtoul(card.serial.c_str(), nullptr, 16);
    std::vector<uint8_t> answer{0xd2, 0x76, 0x00, 0x01, 0x24, 0x01, 0x03, 0x04,
                                static_cast<uint8_t>(card.manufacturer >> 8),
                                static_cast<uint8_t>(card.manufacturer),
                                static_cast<uint8_t>(serial >> 24), static_cast<uint8_t>(serial >> 16),
                                static_cast<uint8_t>(serial >> 8), static_cast<uint8_t>(serial),
                                0x00, 0x00, 0x90, 0x00};
    return answer;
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
    if (!sendMessage(fd, answerApdu(mIdentity, payload, pending))) return false;
  }
}

}  // namespace virtualCard
}  // namespace vorn
