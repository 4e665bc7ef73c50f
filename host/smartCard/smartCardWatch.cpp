/*
 * Runs one thread that follows the card readers and reports cards coming and going through the
 * deliver callback. The outer loop holds a PC/SC context and sets up a new one after an outage;
 * watch() lists the readers, waits for state changes and hands each to readerChanged(), which
 * decides between arrival, removal and no news. mCards remembers what was reported and is used on
 * that thread only, so it needs no lock. mLock covers what stop() shares with the thread: the
 * context, the finished flag and the wake-ups.
 */
#include "smartCardWatch.h"

#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "tHostRecords.h"

namespace vorn {
namespace host {

namespace {

// The log texts below spell out "every 5 s", so they have to change along with this value.
constexpr auto kRetryPause = std::chrono::seconds(5);
// How long stop() waits for a PC/SC call in progress.
constexpr auto kStopLimit = std::chrono::seconds(1);
// Longest single status wait; stop() also cancels it.
constexpr DWORD kStatusWaitMs = 1000;
// A pseudo reader name that PC/SC understands: its state changes when readers are added or
// removed, not when cards are.
constexpr const char* kPnpReader = "\\\\?PnP?\\Notification";

SCARDCONTEXT asContext(uintptr_t value) { return static_cast<SCARDCONTEXT>(value); }

std::string codeText(LONG code) {
  char text[32];
  // Narrowing to 32 bits first keeps the text at eight digits even where LONG has 64 bits and a
  // negative code would be sign-extended.
  snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(static_cast<uint32_t>(code)));
  return text;
}

std::vector<std::string> listReaders(SCARDCONTEXT context, LONG& result) {
  std::vector<std::string> readers;
  DWORD size = 0;
  result = SCardListReaders(context, nullptr, nullptr, &size);
  if (result == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE)) {
    // Having no readers is a normal state. Passed on as an error, it would make watch() report the
    // service as lost.
    result = SCARD_S_SUCCESS;
    return readers;
  }
  if (result != SCARD_S_SUCCESS) return readers;
  // The extra zero byte guarantees that the walk below meets an end of list.
  std::vector<char> names(size + 1, '\0');
  result = SCardListReaders(context, nullptr, names.data(), &size);
  if (result == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE)) {
    result = SCARD_S_SUCCESS;
    return readers;
  }
  // A list of names, each ended by NUL, the list by another.
  for (const char* name = names.data(); result == SCARD_S_SUCCESS && *name != '\0';
       name += strlen(name) + 1) {
    readers.push_back(name);
  }
  return readers;
}

// Sends one APDU and returns the whole answer (data + status word): follows
// 6Cxx (wrong length) and collects the pieces that 61xx (more data) announces.
std::vector<uint8_t> transmit(SCARDHANDLE card, DWORD protocol, std::vector<uint8_t> command) {
  // A CHUID with its signature fits in a few kB; more is not an identity.
  constexpr int kMaxRounds = 32;
  SCARD_IO_REQUEST pci{protocol, sizeof(SCARD_IO_REQUEST)};
  std::vector<uint8_t> collected;
  for (int round = 0; round < kMaxRounds; ++round) {
    // Room for 256 data bytes and the two status bytes; 32 such rounds bound an answer to 8 kB.
    uint8_t answer[258];
    // Reset in every round, because SCardTransmit() overwrites it with the size of the answer
    // received.
    DWORD length = sizeof answer;
    if (SCardTransmit(card, &pci, command.data(), static_cast<DWORD>(command.size()), nullptr,
                      answer, &length) != SCARD_S_SUCCESS || length < 2) {
      return {};
    }
    uint8_t sw1 = answer[length - 2], sw2 = answer[length - 1];
    if (sw1 == 0x6c && command.size() >= 5) {
      // The card names the right length in sw2, so the same command goes out again with its last
      // byte replaced. For example, 6C 20 turns a closing 00 into 20. Nothing is collected from
      // this round.
      command.back() = sw2;
      continue;
    }
    collected.insert(collected.end(), answer, answer + length - 2);
    if (sw1 == 0x61) {
      // Fetches the next piece, sw2 bytes long (00 stands for 256). Only the status of the last
      // piece ends up in the result.
      command = {0x00, 0xc0, 0x00, 0x00, sw2};
      continue;
    }
    collected.push_back(sw1);
    collected.push_back(sw2);
    return collected;
  }
  return {};
}

// Also false for the empty vector that transmit() returns on failure.
bool succeeded(const std::vector<uint8_t>& answer) {
  return answer.size() >= 2 && answer[answer.size() - 2] == 0x90 && answer.back() == 0x00;
}

}  // namespace

smartCardWatch::smartCardWatch(deliverFunction deliver, logFunction log)
    : mDeliver(std::move(deliver)), mLog(std::move(log)) {}

smartCardWatch::~smartCardWatch() {
  if (mThread.joinable()) stop();
}

void smartCardWatch::start() {
  mRunning = true;
  mThread = std::thread([this] { run(); });
}

// Returns true at once when there is no thread to end. Must not be called from the callbacks: they
// run on the watch thread, which would then wait for itself.
bool smartCardWatch::stop() {
  if (!mThread.joinable()) return true;
  std::unique_lock<std::mutex> guard(mLock);
  // Changed under mLock so that pause() cannot check the flag, miss the notification and then
  // sleep its full time.
  mRunning = false;
  // mHaveContext is cleared under the same lock before the context is released, so a released
  // context is never cancelled.
  if (mHaveContext) SCardCancel(asContext(mContext));
  mWake.notify_all();
  bool ended = mEnded.wait_for(guard, kStopLimit, [this] { return mFinished; });
  guard.unlock();
  if (!ended) {
    mLog(16, "the smart-card service does not answer; the watch is left behind");
    mThread.detach();
    return false;
  }
  mThread.join();
  return true;
}

void smartCardWatch::pause(std::chrono::milliseconds time) {
  std::unique_lock<std::mutex> guard(mLock);
  mWake.wait_for(guard, time, [this] { return !mRunning.load(); });
}

void smartCardWatch::run() {
  watchUntilStopped();
  std::lock_guard<std::mutex> guard(mLock);
  // Set last, once the thread has finished with the context and the callbacks; stop() takes it as
  // the sign that join() will not block for long.
  mFinished = true;
  mEnded.notify_all();
}

void smartCardWatch::watchUntilStopped() {
  bool sayOutage = true;
  bool wasLost = false;
  while (mRunning) {
    SCARDCONTEXT context{};
    LONG result = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    if (result != SCARD_S_SUCCESS) {
      if (sayOutage) {
        mLog(16, "no smart-card service (PC/SC " + codeText(result) +
                     "): key removals come only from the devices service; trying again every 5 s");
        // One line per outage: the retries that follow stay silent.
        sayOutage = false;
      }
      pause(kRetryPause);
      continue;
    }
    {
      std::lock_guard<std::mutex> guard(mLock);
      mContext = static_cast<uintptr_t>(context);
      mHaveContext = true;
    }
    mLog(1, wasLost ? "smart-card service is back: looking for the known cards again"
                    : "watching smart-card readers");
    bool stopped = watch();
    {
      std::lock_guard<std::mutex> guard(mLock);
      // Has to come before the release below, or stop() could cancel a context that no longer
      // exists.
      mHaveContext = false;
    }
    SCardReleaseContext(context);
    if (stopped || !mRunning) break;
    // The cards stay known: the service coming back decides whether they went.
    for (auto& known : mCards) known.second.eventCount = -1;
    wasLost = true;
    // watch() has already logged the loss, so failed retries need no second line.
    sayOutage = false;
    pause(kRetryPause);
  }
}

bool smartCardWatch::watch() {
  SCARDCONTEXT context = asContext(mContext);
  // Each round watches the readers of one list; readers coming or going start the next.
  while (mRunning) {
    LONG result;
    std::vector<std::string> readers = listReaders(context, result);
    if (result != SCARD_S_SUCCESS) {
      mLog(16, "smart-card service lost (PC/SC " + codeText(result) + "); trying again every 5 s");
      return false;
    }
    // Known cards whose reader is gone went with it.
    std::vector<std::string> gone;
    // Collected first and removed afterwards, because cardLeft() erases from mCards and would
    // invalidate this iteration.
    for (const auto& known : mCards) {
      if (std::find(readers.begin(), readers.end(), known.first) == readers.end()) {
        gone.push_back(known.first);
      }
    }
    for (const std::string& reader : gone) cardLeft(reader);

    std::vector<SCARD_READERSTATE> states(readers.size() + 1);
    for (size_t i = 0; i < readers.size(); ++i) {
      // Points into the strings of readers, which therefore must stay unchanged while states is in
      // use.
      states[i].szReader = readers[i].c_str();
      // Makes the first call report the present state at once, so cards inserted before the watch
      // began are found too. On later rounds, readerChanged() filters out the cards already known.
      states[i].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    SCARD_READERSTATE& pnp = states.back();
    pnp.szReader = kPnpReader;
    pnp.dwCurrentState = SCARD_STATE_UNAWARE;
    bool pnpKnown = false;
    bool readersChanged = false;
    while (mRunning && !readersChanged) {
      result = SCardGetStatusChange(context, kStatusWaitMs, states.data(),
                                    static_cast<DWORD>(states.size()));
      // A call that returns after stop() reports nothing: the host may be gone.
      if (!mRunning) return true;
      // Nothing happened within the second; going round again checks mRunning, which ends the wait
      // even if a cancel came too early to hit the call.
      if (result == static_cast<LONG>(SCARD_E_TIMEOUT)) continue;
      if (result == static_cast<LONG>(SCARD_E_CANCELLED)) return true;
      if (result != SCARD_S_SUCCESS) {
        mLog(16, "smart-card service lost (PC/SC " + codeText(result) + "); trying again every 5 s");
        return false;
      }
      for (size_t i = 0; i < readers.size(); ++i) {
        if ((states[i].dwEventState & SCARD_STATE_CHANGED) == 0) continue;
        DWORD atrSize = std::min<DWORD>(states[i].cbAtr, sizeof states[i].rgbAtr);
        std::vector<uint8_t> atr(states[i].rgbAtr, states[i].rgbAtr + atrSize);
        readerChanged(readers[i], states[i].dwEventState, atr);
        // The state just handled becomes the baseline, so the next call returns only for something
        // newer. Without this it would report the same change again and again.
        states[i].dwCurrentState = states[i].dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
      }
      if ((pnp.dwEventState & SCARD_STATE_CHANGED) != 0) {
        pnp.dwCurrentState = pnp.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        // The first report only says how many readers there are.
        readersChanged = pnpKnown;
        pnpKnown = true;
      }
    }
  }
  return true;
}

// Compares one reader's state with what mCards holds. The counter exposes a quick swap: with 5
// stored, a removal and an insertion between two calls give 7, so the card is treated as new
// although both states say present. A state of 0x00050022 means count 5 with a card present.
void smartCardWatch::readerChanged(const std::string& reader, unsigned long state,
                                   const std::vector<uint8_t>& atr) {
  // The high word counts the reader's insertions and removals.
  long eventCount = static_cast<long>((state >> 16) & 0xffff);
  bool present = (state & SCARD_STATE_PRESENT) != 0;
  auto known = mCards.find(reader);
  if (!present) {
    if (known != mCards.end()) cardLeft(reader);
    return;
  }
  if (known != mCards.end() && known->second.eventCount == eventCount) return;  // in use, not new
  cardArrived(reader, eventCount, atr);
}

void smartCardWatch::cardArrived(const std::string& reader, long eventCount,
                                 const std::vector<uint8_t>& atr) {
  cardIdentity identity = readIdentity(reader, atr);
  // Reading a card can take a while; if stop() came meanwhile, nothing may be delivered any more.
  if (!mRunning) return;
  auto known = mCards.find(reader);
  if (known != mCards.end()) {
    // A negative count marks a card carried over an outage. With a normal count even an equal key
    // number means the card was taken out and put back, so a removal and an arrival are both
    // reported.
    if (known->second.eventCount < 0 && known->second.identity.keyNumber == identity.keyNumber) {
      // The same card, seen again after the service came back: it never left.
      known->second.eventCount = eventCount;
      mLog(1, "smart card " + identity.keyNumber + " is still in " + reader);
      return;
    }
    cardLeft(reader);  // another card took its place
  }
  if (identity.hasSerial) {
    mLog(1, "smart card in " + reader + ": " + identity.label + ", serial " + identity.keyNumber);
  } else {
    mLog(16, "smart card in " + reader + " has no readable serial; its key number is " +
                 identity.keyNumber);
  }
  // Stored before delivery, so that the later removal can send the same identity.
  mCards[reader] = knownCard{identity, eventCount};
  mDeliver(kMsgNotifyerDevin, deviceBody(reader, identity));
}

void smartCardWatch::cardLeft(const std::string& reader) {
  auto known = mCards.find(reader);
  if (known == mCards.end()) return;
  // Copied because erase() destroys the entry, and the card itself can no longer be read.
  cardIdentity identity = known->second.identity;
  mCards.erase(known);
  mLog(1, "smart card " + identity.keyNumber + " left " + reader);
  mDeliver(kMsgNotifyerDevOut, deviceBody(reader, identity));
}

// Tries the OpenPGP application, then PIV, and falls back to ATR and reader name if neither gives
// an identity or the connection fails. Each read follows a successful select, since the card
// answers for the application selected last.
cardIdentity smartCardWatch::readIdentity(const std::string& reader, const std::vector<uint8_t>& atr) {
  SCARDHANDLE card{};
  DWORD protocol = 0;
  cardIdentity identity;
  // Shared mode lets other programs keep using the card; protocol receives the one agreed on,
  // which transmit() needs.
  LONG result = SCardConnect(asContext(mContext), reader.c_str(), SCARD_SHARE_SHARED,
                             SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
  if (result == SCARD_S_SUCCESS) {
    bool found = succeeded(transmit(card, protocol, kSelectOpenPgp)) &&
                 openPgpIdentity(transmit(card, protocol, kGetApplicationId), identity);
    found = found || (succeeded(transmit(card, protocol, kSelectPiv)) &&
                      pivIdentity(transmit(card, protocol, kGetChuid), identity));
    // Leaves the card without a reset, so that other programs' sessions with it are not disturbed.
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    if (found) return identity;
  }
  return fallbackIdentity(atr, reader);
}

}  // namespace host
}  // namespace vorn
