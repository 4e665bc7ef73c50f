// A virtual smart card for vpcd's reader: a TCP client of the reader that
// answers power and ATR requests and, when it has them, the OpenPGP
// application as an OpenPGP card 3.4 without keys answers (SELECT, GET DATA of
// the data objects clients read at start, 6A88 for those it lacks, the VERIFY
// status query) and the PIV application (SELECT with its property template,
// GET DATA of the CHUID). Answers longer than 200 bytes come in pieces (61xx
// and GET RESPONSE). Connecting is an insertion, closing the connection a removal.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn {
namespace virtualCard {

// The answer-to-reset a card gives unless a test sets its own.
std::vector<uint8_t> defaultAtr();

struct cardIdentity {
  // Eight hex digits, the OpenPGP serial; empty: a card with no OpenPGP application.
  std::string serial;
  uint16_t manufacturer = 0xff00;  // "test card" range
  // 32 hex digits, the PIV CHUID's GUID; empty: no PIV application.
  std::string pivGuid;
  std::vector<uint8_t> atr = defaultAtr();
  // False: a card that takes every command and never answers one.
  bool answersCommands = true;
  // Each command and answer written to stderr in hex.
  bool trace = false;
};

// The response APDU for one command APDU; pending holds what a 61xx answer
// left for GET RESPONSE.
std::vector<uint8_t> answerApdu(const cardIdentity& card, const std::vector<uint8_t>& command,
                                std::vector<uint8_t>& pending);

class card {
 public:
  explicit card(cardIdentity identity) : mIdentity(std::move(identity)) {}
  ~card() { remove(); }
  card(const card&) = delete;
  card& operator=(const card&) = delete;

  // Connects to the reader at 127.0.0.1:port; false when it cannot. With
  // stayInReader the card connects again whenever the reader goes away (a
  // card left in its reader while the smart-card service restarts).
  bool insert(int port, bool stayInReader = false);
  // Closes the connection: the card leaves the reader.
  void remove();
  bool inserted() const { return mRunning.load(); }

 private:
  void serve(int port);
  bool serveConnection(int fd);

  cardIdentity mIdentity;
  std::mutex mLock;
  std::thread mThread;
  std::atomic<bool> mRunning{false};
  std::atomic<bool> mStay{false};
  std::atomic<int> mSocket{-1};
};

}  // namespace virtualCard
}  // namespace vorn
