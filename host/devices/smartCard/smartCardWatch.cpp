#include "smartCardWatch.h"

#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "logText.h"
#include "tHostRecords.h"
#include "timeUtil.h"

namespace vorn {
namespace host {

namespace {

constexpr auto kRetryPause = std::chrono::seconds(5);
// A card's key number that could not be read is read again after this long.
constexpr auto kReadAgain = std::chrono::milliseconds(300);
// A read that takes longer is given up; the card is read again while it stays.
constexpr auto kReadLimit = std::chrono::seconds(2);
// How long stop() waits for a PC/SC call in progress (the host exits within 1 s).
constexpr auto kStopLimit = std::chrono::milliseconds(500);
// Longest single status wait; stop() also cancels it.
constexpr DWORD kStatusWaitMs = 1000;
constexpr const char* kPnpReader = "\\\\?PnP?\\Notification";

SCARDCONTEXT asContext(uintptr_t value) { return static_cast<SCARDCONTEXT>(value); }

std::string codeText(LONG code) {
  char text[32];
  snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(static_cast<uint32_t>(code)));
  return text;
}

std::vector<std::string> listReaders(SCARDCONTEXT context, LONG& result) {
  std::vector<std::string> readers;
  DWORD size = 0;
  result = SCardListReaders(context, nullptr, nullptr, &size);
  if (result == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE)) {
    result = SCARD_S_SUCCESS;
    return readers;
  }
  if (result != SCARD_S_SUCCESS) return readers;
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
    uint8_t answer[258];
    DWORD length = sizeof answer;
    if (SCardTransmit(card, &pci, command.data(), static_cast<DWORD>(command.size()), nullptr,
                      answer, &length) != SCARD_S_SUCCESS ||
        length < 2) {
      return {};
    }
    uint8_t sw1 = answer[length - 2], sw2 = answer[length - 1];
    if (sw1 == 0x6c && command.size() >= 5) {
      command.back() = sw2;
      continue;
    }
    collected.insert(collected.end(), answer, answer + length - 2);
    if (sw1 == 0x61) {
      command = {0x00, 0xc0, 0x00, 0x00, sw2};
      continue;
    }
    collected.push_back(sw1);
    collected.push_back(sw2);
    return collected;
  }
  return {};
}

bool succeeded(const std::vector<uint8_t>& answer) {
  return answer.size() >= 2 && answer[answer.size() - 2] == 0x90 && answer.back() == 0x00;
}

// Wakes a status wait of the context, on a thread of its own: with a service
// that does not answer, the call itself may never return.
void cancelAside(uintptr_t context) {
  std::thread([context] { SCardCancel(asContext(context)); }).detach();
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

bool smartCardWatch::stop() {
  if (!mThread.joinable()) return true;
  std::unique_lock<std::mutex> guard(mLock);
  mRunning = false;
  {
    std::lock_guard<std::mutex> mail(mMail->lock);
    if (mMail->haveContext) cancelAside(mMail->context);
  }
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
  mFinished = true;
  mEnded.notify_all();
}

std::string smartCardWatch::state() {
  std::lock_guard<std::mutex> guard(mLock);
  return mState;
}

void smartCardWatch::setState(const std::string& state) {
  std::lock_guard<std::mutex> guard(mLock);
  mState = state;
}

namespace {
std::string sinceNow() {
  struct tm local = localCalendar(currentTime64());
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  return std::string("no service since ") + stamp;
}
}  // namespace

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
        sayOutage = false;
        setState(sinceNow());
      }
      pause(kRetryPause);
      continue;
    }
    mContext = static_cast<uintptr_t>(context);
    {
      std::lock_guard<std::mutex> mail(mMail->lock);
      mMail->context = mContext;
      mMail->haveContext = true;
    }
    // A stop that came before the context was known is not missed.
    if (!mRunning) {
      std::lock_guard<std::mutex> mail(mMail->lock);
      mMail->haveContext = false;
      break;
    }
    mLog(1, wasLost ? "smart-card service is back: looking for the known cards again"
                    : "watching smart-card readers");
    setState(kSmartCardWatching);
    bool stopped = watch();
    {
      std::lock_guard<std::mutex> mail(mMail->lock);
      mMail->haveContext = false;
    }
    SCardReleaseContext(context);
    if (stopped || !mRunning) break;
    // The cards reported stay known: the service coming back decides whether
    // they went. Cards not yet read are read afresh then.
    for (auto known = mCards.begin(); known != mCards.end();) {
      if (!known->second.reported) {
        known = mCards.erase(known);
        continue;
      }
      known->second.eventCount = -1;
      known->second.readId = 0;
      ++known;
    }
    wasLost = true;
    sayOutage = false;
    pause(kRetryPause);
  }
}

bool smartCardWatch::watch() {
  SCARDCONTEXT context = asContext(mContext);
  bool viewTold = false;
  // Each round watches the readers of one list; readers coming or going start the next.
  while (mRunning) {
    LONG result;
    std::vector<std::string> readers = listReaders(context, result);
    if (result != SCARD_S_SUCCESS) {
      mLog(16, "smart-card service lost (PC/SC " + codeText(result) + "); trying again every 5 s");
      setState(sinceNow());
      return false;
    }
    // Known cards whose reader is gone went with it.
    std::vector<std::string> gone;
    for (const auto& known : mCards) {
      if (std::find(readers.begin(), readers.end(), known.first) == readers.end()) {
        gone.push_back(known.first);
      }
    }
    for (const std::string& reader : gone) cardLeft(reader);

    std::vector<SCARD_READERSTATE> states(readers.size() + 1);
    for (size_t i = 0; i < readers.size(); ++i) {
      states[i].szReader = readers[i].c_str();
      states[i].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    SCARD_READERSTATE& pnp = states.back();
    pnp.szReader = kPnpReader;
    pnp.dwCurrentState = SCARD_STATE_UNAWARE;
    bool pnpKnown = false;
    bool readersChanged = false;
    while (mRunning && !readersChanged) {
      result = SCardGetStatusChange(context, nextWaitMs(kStatusWaitMs), states.data(),
                                    static_cast<DWORD>(states.size()));
      // A call that returns after stop() reports nothing: the host may be gone.
      if (!mRunning) return true;
      takeOutcomes();
      checkReads();
      // Cancelled by a reading thread with news, or timed out: both look again.
      if (result == static_cast<LONG>(SCARD_E_TIMEOUT) ||
          result == static_cast<LONG>(SCARD_E_CANCELLED)) {
        continue;
      }
      if (result != SCARD_S_SUCCESS) {
        mLog(16,
             "smart-card service lost (PC/SC " + codeText(result) + "); trying again every 5 s");
        setState(sinceNow());
        return false;
      }
      for (size_t i = 0; i < readers.size(); ++i) {
        if ((states[i].dwEventState & SCARD_STATE_CHANGED) == 0) continue;
        DWORD atrSize = std::min<DWORD>(states[i].cbAtr, sizeof states[i].rgbAtr);
        std::vector<uint8_t> atr(states[i].rgbAtr, states[i].rgbAtr + atrSize);
        readerChanged(readers[i], states[i].dwEventState, atr);
        states[i].dwCurrentState =
            states[i].dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
      }
      if (!viewTold && mReadersSeen) {
        // The first answer reports every reader as it stands.
        std::vector<std::string> holding;
        for (size_t i = 0; i < readers.size(); ++i) {
          if ((states[i].dwEventState & SCARD_STATE_PRESENT) != 0) holding.push_back(readers[i]);
        }
        mReadersSeen(holding);
      }
      viewTold = true;
      if ((pnp.dwEventState & SCARD_STATE_CHANGED) != 0) {
        pnp.dwCurrentState = pnp.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        // The first report only says how many readers there are.
        readersChanged = pnpKnown;
        pnpKnown = true;
      }
      checkReads();
    }
  }
  return true;
}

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
  if (known != mCards.end()) {
    readerCard& card = known->second;
    if (card.eventCount == eventCount) return;  // in use, not new
    if (card.eventCount < 0 && card.reported) {
      // Seen again after the service came back: read to know whether it is the same key.
      card.eventCount = eventCount;
      card.atr = atr;
      card.confirm = true;
      card.nextRead = clock::now();
      return;
    }
    cardLeft(reader);  // another card took its place
  }
  readerCard& card = mCards[reader];
  card.eventCount = eventCount;
  card.atr = atr;
  card.nextRead = clock::now();
  if ((state & SCARD_STATE_MUTE) != 0 || atr.empty()) {
    card.notAKey = true;
    mLog(16, "smart card in " + outsideText(reader) +
                 " does not answer (mute or not powered): not a key");
  }
}

void smartCardWatch::cardLeft(const std::string& reader) {
  auto known = mCards.find(reader);
  if (known == mCards.end()) return;
  readerCard card = known->second;
  mCards.erase(known);
  if (mCardLeft) mCardLeft(reader);
  if (card.reported) {
    mLog(1, "smart card " + outsideText(card.identity.keyNumber) + " left " + outsideText(reader));
    mDeliver(kMsgNotifyerDevOut, deviceBody(reader, card.identity));
  } else if (!card.notAKey) {
    // Nothing was reported for it: a stand-in number would reach no session.
    mLog(16,
         "a smart card left " + outsideText(reader) + " before its key number could be read (" +
             (card.whyUnread.empty() ? std::string("it was still being read") : card.whyUnread) +
             "): no logout is posted for it");
  }
}

bool smartCardWatch::wantsRead(const readerCard& card) {
  return !card.notAKey && card.eventCount >= 0 && (!card.reported || card.confirm);
}

void smartCardWatch::startRead(const std::string& reader, readerCard& card) {
  card.reading = true;
  card.readId = ++mLastReadId;
  card.readStarted = clock::now();
  std::shared_ptr<readerMail> mail = mMail;
  uint64_t readId = card.readId;
  // Detached: a card or service that never answers holds only this thread.
  std::thread([mail, reader, readId] {
    readOutcome outcome = readCard(reader);
    uintptr_t context = 0;
    bool wake = false;
    {
      std::lock_guard<std::mutex> guard(mail->lock);
      mail->outcomes.push_back(readerMail::delivered{reader, readId, outcome});
      context = mail->context;
      wake = mail->haveContext;
    }
    if (wake) SCardCancel(asContext(context));
  }).detach();
}

void smartCardWatch::takeOutcomes() {
  std::deque<readerMail::delivered> arrived;
  {
    std::lock_guard<std::mutex> guard(mMail->lock);
    arrived.swap(mMail->outcomes);
  }
  for (const auto& one : arrived) outcomeArrived(one.reader, one.readId, one.outcome);
}

void smartCardWatch::outcomeArrived(const std::string& reader, uint64_t readId,
                                    const readOutcome& outcome) {
  auto known = mCards.find(reader);
  if (known == mCards.end()) return;  // the card left meanwhile
  readerCard& card = known->second;
  // Any read of this reader that ends frees it for the next one.
  card.reading = false;
  if (readId != card.readId) return;  // given up on, or of an earlier card
  card.readId = 0;
  if (outcome.what == readOutcome::notAKey) {
    card.notAKey = true;
    mLog(16, "smart card in " + outsideText(reader) + " " + outcome.why + ": not a key");
    return;
  }
  if (outcome.what == readOutcome::notReadable) {
    if (card.whyUnread != outcome.why) {
      mLog(16, "the key number of the smart card in " + outsideText(reader) +
                   " cannot be read yet: " + outcome.why + "; read again while the card stays");
    }
    card.whyUnread = outcome.why;
    card.nextRead = clock::now() + kReadAgain;
    return;
  }
  if (!card.confirm) {
    report(reader, card, outcome.identity);
    return;
  }
  card.confirm = false;
  if (card.identity.keyNumber == outcome.identity.keyNumber) {
    // The same card, seen again after the service came back: it never left.
    mLog(1, "smart card " + outsideText(card.identity.keyNumber) + " is still in " +
                outsideText(reader));
    return;
  }
  long eventCount = card.eventCount;
  cardLeft(reader);  // another card took its place
  readerCard& fresh = mCards[reader];
  fresh.eventCount = eventCount;
  report(reader, fresh, outcome.identity);
}

void smartCardWatch::report(const std::string& reader, readerCard& card,
                            const cardIdentity& identity) {
  if (!card.whyUnread.empty())
    mLog(1, "the key number of the smart card in " + outsideText(reader) + " is read now");
  if (identity.hasSerial) {
    mLog(1, "smart card in " + outsideText(reader) + ": " + outsideText(identity.label) +
                ", serial " + outsideText(identity.keyNumber));
  } else {
    mLog(16, "smart card in " + outsideText(reader) +
                 " has no OpenPGP serial and no PIV CHUID; its key number is " +
                 outsideText(identity.keyNumber));
  }
  card.identity = identity;
  card.reported = true;
  card.whyUnread.clear();
  mDeliver(kMsgNotifyerDevin, deviceBody(reader, identity));
}

void smartCardWatch::checkReads() {
  clock::time_point now = clock::now();
  for (auto& known : mCards) {
    readerCard& card = known.second;
    if (!wantsRead(card)) continue;
    if (card.reading) {
      if (card.readId != 0 && now - card.readStarted > kReadLimit) {
        // Its thread may return some day; its outcome no longer counts, and
        // the next read waits for it (one thread per reader at most).
        card.readId = 0;
        card.whyUnread = "the card did not answer within 2 s";
        mLog(16, "reading the key number of the smart card in " + outsideText(known.first) +
                     " took over 2 s; read again while the card stays");
      }
      continue;
    }
    if (now >= card.nextRead) startRead(known.first, card);
  }
}

unsigned long smartCardWatch::nextWaitMs(unsigned long limit) {
  clock::time_point now = clock::now();
  clock::duration wait = std::chrono::milliseconds(limit);
  for (const auto& known : mCards) {
    const readerCard& card = known.second;
    if (!wantsRead(card) || (card.reading && card.readId == 0)) continue;
    clock::time_point due = card.reading ? card.readStarted + kReadLimit : card.nextRead;
    wait = std::min(wait, std::max(clock::duration::zero(), due - now));
  }
  return static_cast<unsigned long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
}

smartCardWatch::readOutcome smartCardWatch::readCard(const std::string& reader) {
  readOutcome outcome;
  SCARDCONTEXT context{};
  LONG result = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
  if (result != SCARD_S_SUCCESS) {
    outcome.why = "no smart-card service (PC/SC " + codeText(result) + ")";
    return outcome;
  }
  SCARDHANDLE card{};
  DWORD protocol = 0;
  result = SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED,
                        SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
  if (result == static_cast<LONG>(SCARD_E_SHARING_VIOLATION)) {
    outcome.why = "another application holds the card exclusively";
  } else if (result == static_cast<LONG>(SCARD_W_UNRESPONSIVE_CARD) ||
             result == static_cast<LONG>(SCARD_W_UNPOWERED_CARD)) {
    outcome.what = readOutcome::notAKey;
    outcome.why = "does not answer (mute or not powered)";
  } else if (result != SCARD_S_SUCCESS) {
    outcome.why = "connecting to it failed (PC/SC " + codeText(result) + ")";
  } else {
    // An answer that does not come (the card in use or reset by another
    // application) is no answer: only a card that answered gets the stand-in.
    std::vector<uint8_t> selected = transmit(card, protocol, kSelectOpenPgp);
    std::vector<uint8_t> data;
    bool answered = !selected.empty();
    if (answered && succeeded(selected)) {
      data = transmit(card, protocol, kGetApplicationId);
      answered = !data.empty();
      if (answered && openPgpIdentity(data, outcome.identity))
        outcome.what = readOutcome::identified;
    }
    if (answered && outcome.what != readOutcome::identified) {
      selected = transmit(card, protocol, kSelectPiv);
      answered = !selected.empty();
      if (answered && succeeded(selected)) {
        data = transmit(card, protocol, kGetChuid);
        answered = !data.empty();
        if (answered && pivIdentity(data, outcome.identity)) outcome.what = readOutcome::identified;
      }
    }
    if (!answered) {
      outcome.what = readOutcome::notReadable;
      outcome.why = "the card did not answer a command";
    } else if (outcome.what != readOutcome::identified) {
      SCARD_READERSTATE state{};
      state.szReader = reader.c_str();
      state.dwCurrentState = SCARD_STATE_UNAWARE;
      std::vector<uint8_t> atr;
      if (SCardGetStatusChange(context, 0, &state, 1) == SCARD_S_SUCCESS) {
        atr.assign(state.rgbAtr, state.rgbAtr + std::min<DWORD>(state.cbAtr, sizeof state.rgbAtr));
      }
      outcome.identity = fallbackIdentity(atr, reader);
      outcome.what = readOutcome::identified;
    }
    SCardDisconnect(card, SCARD_LEAVE_CARD);
  }
  SCardReleaseContext(context);
  return outcome;
}

}  // namespace host
}  // namespace vorn
