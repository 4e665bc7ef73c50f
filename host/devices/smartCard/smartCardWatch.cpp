#include "smartCardWatch.h"

#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "logLevels.h"
#include "logText.h"
#include "tHostRecords.h"
#include "timeUtil.h"

namespace vorn {
namespace host {

namespace {

constexpr int64_t kRetryPauseMs = 5000;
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

smartCardWatch::smartCardWatch(deliverFunction deliver, logFunction log, iClock& clock)
    : mLog(log), mClock(clock), mTracker(clock, std::move(deliver), std::move(log)) {}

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
    mLog(kLogError, "the smart-card service does not answer; the watch is left behind");
    mThread.detach();
    return false;
  }
  mThread.join();
  return true;
}

void smartCardWatch::pause(int64_t milliseconds) {
  std::unique_lock<std::mutex> guard(mLock);
  mClock.waitFor(guard, mWake, milliseconds, [this] { return !mRunning.load(); });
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
        mLog(kLogError,
             "no smart-card service (PC/SC " + codeText(result) +
                 "): key removals come only from the devices service; trying again every 5 s");
        sayOutage = false;
        setState(sinceNow());
      }
      pause(kRetryPauseMs);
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
    mLog(kLogInfo, wasLost ? "smart-card service is back: looking for the known cards again"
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
    mTracker.serviceLost();
    wasLost = true;
    sayOutage = false;
    pause(kRetryPauseMs);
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
      mLog(kLogError,
           "smart-card service lost (PC/SC " + codeText(result) + "); trying again every 5 s");
      setState(sinceNow());
      return false;
    }
    // Known cards whose reader is gone went with it.
    mTracker.readersListed(readers);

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
      result =
          SCardGetStatusChange(context, static_cast<DWORD>(mTracker.msUntilNextRead(kStatusWaitMs)),
                               states.data(), static_cast<DWORD>(states.size()));
      // A call that returns after stop() reports nothing: the host may be gone.
      if (!mRunning) return true;
      takeOutcomes();
      startReads();
      // Cancelled by a reading thread with news, or timed out: both look again.
      if (result == static_cast<LONG>(SCARD_E_TIMEOUT) ||
          result == static_cast<LONG>(SCARD_E_CANCELLED)) {
        continue;
      }
      if (result != SCARD_S_SUCCESS) {
        mLog(kLogError,
             "smart-card service lost (PC/SC " + codeText(result) + "); trying again every 5 s");
        setState(sinceNow());
        return false;
      }
      for (size_t i = 0; i < readers.size(); ++i) {
        if ((states[i].dwEventState & SCARD_STATE_CHANGED) == 0) continue;
        DWORD atrSize = std::min<DWORD>(states[i].cbAtr, sizeof states[i].rgbAtr);
        readerView view;
        view.present = (states[i].dwEventState & SCARD_STATE_PRESENT) != 0;
        view.mute = (states[i].dwEventState & SCARD_STATE_MUTE) != 0;
        // The high word counts the reader's insertions and removals.
        view.eventCount = static_cast<long>((states[i].dwEventState >> 16) & 0xffff);
        view.atr.assign(states[i].rgbAtr, states[i].rgbAtr + atrSize);
        mTracker.readerChanged(readers[i], view);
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
      startReads();
    }
  }
  return true;
}

void smartCardWatch::startReads() {
  for (const readerTracker::readOrder& order : mTracker.readsDue()) {
    std::shared_ptr<readerMail> mail = mMail;
    // Detached: a card or service that never answers holds only this thread.
    std::thread([mail, order] {
      readOutcome outcome = readCard(order.reader);
      uintptr_t context = 0;
      bool wake = false;
      {
        std::lock_guard<std::mutex> guard(mail->lock);
        mail->outcomes.push_back(readerMail::delivered{order.reader, order.readId, outcome});
        context = mail->context;
        wake = mail->haveContext;
      }
      if (wake) SCardCancel(asContext(context));
    }).detach();
  }
}

void smartCardWatch::takeOutcomes() {
  std::deque<readerMail::delivered> arrived;
  {
    std::lock_guard<std::mutex> guard(mMail->lock);
    arrived.swap(mMail->outcomes);
  }
  for (const auto& one : arrived) mTracker.readFinished(one.reader, one.readId, one.outcome);
}

readOutcome smartCardWatch::readCard(const std::string& reader) {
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
