#include "readerTracker.h"

#include <algorithm>

#include "logLevels.h"
#include "logText.h"

namespace vorn {
namespace host {

readerTracker::readerTracker(iClock& clock, deliverFunction deliver, logFunction log)
    : mClock(clock), mDeliver(std::move(deliver)), mLog(std::move(log)) {}

bool readerTracker::wantsRead(const readerCard& card) {
  return card.state == cardState::unread || card.state == cardState::confirming;
}

bool readerTracker::wasReported(const readerCard& card) {
  return card.state == cardState::reported || card.state == cardState::unseen ||
         card.state == cardState::confirming;
}

void readerTracker::readersListed(const std::vector<std::string>& readers) {
  std::vector<std::string> gone;
  for (const auto& known : mCards) {
    if (std::find(readers.begin(), readers.end(), known.first) == readers.end()) {
      gone.push_back(known.first);
    }
  }
  for (const std::string& reader : gone) cardLeft(reader);
}

void readerTracker::readerChanged(const std::string& reader, const readerView& view) {
  auto known = mCards.find(reader);
  if (!view.present) {
    if (known != mCards.end()) cardLeft(reader);
    return;
  }
  if (known != mCards.end()) {
    readerCard& card = known->second;
    if (card.state == cardState::unseen) {
      // Shown again after the service came back: read to know whether it is the same key.
      card.state = cardState::confirming;
      card.eventCount = view.eventCount;
      card.atr = view.atr;
      card.nextReadMs = mClock.steadyMilliseconds();
      return;
    }
    if (card.eventCount == view.eventCount) return;  // in use, not new
    cardLeft(reader);                                // another card took its place
  }
  readerCard& card = mCards[reader];
  card.eventCount = view.eventCount;
  card.atr = view.atr;
  card.nextReadMs = mClock.steadyMilliseconds();
  if (view.mute || view.atr.empty()) {
    card.state = cardState::notAKey;
    mLog(kLogError, "smart card in " + outsideText(reader) +
                        " does not answer (mute or not powered): not a key");
  }
}

void readerTracker::serviceLost() {
  for (auto known = mCards.begin(); known != mCards.end();) {
    readerCard& card = known->second;
    if (!wasReported(card)) {
      known = mCards.erase(known);
      continue;
    }
    card.state = cardState::unseen;
    // A read still running no longer counts; the next one waits for its thread.
    if (card.read == readState::running) card.read = readState::abandoned;
    card.readId = 0;
    ++known;
  }
}

void readerTracker::cardLeft(const std::string& reader) {
  auto known = mCards.find(reader);
  if (known == mCards.end()) return;
  readerCard card = known->second;
  mCards.erase(known);
  if (mCardLeft) mCardLeft(reader);
  if (wasReported(card)) {
    mLog(kLogInfo,
         "smart card " + outsideText(card.identity.keyNumber) + " left " + outsideText(reader));
    mDeliver(cardEvent(deviceChange::removal, reader, card.identity));
  } else if (card.state != cardState::notAKey) {
    // Nothing was reported for it: a stand-in number would reach no session.
    mLog(kLogError,
         "a smart card left " + outsideText(reader) + " before its key number could be read (" +
             (card.whyUnread.empty() ? std::string("it was still being read") : card.whyUnread) +
             "): no logout is posted for it");
  }
}

std::vector<readerTracker::readOrder> readerTracker::readsDue() {
  std::vector<readOrder> due;
  int64_t now = mClock.steadyMilliseconds();
  for (auto& known : mCards) {
    readerCard& card = known.second;
    if (!wantsRead(card)) continue;
    if (card.read == readState::running && now - card.readStartedMs > kReadLimitMs) {
      // Its thread may return some day; its outcome no longer counts, and the
      // next read waits for it (one thread per reader at most).
      card.read = readState::abandoned;
      card.readId = 0;
      card.whyUnread = "the card did not answer within 2 s";
      mLog(kLogError, "reading the key number of the smart card in " + outsideText(known.first) +
                          " took over 2 s; read again while the card stays");
    }
    if (card.read != readState::idle || now < card.nextReadMs) continue;
    card.read = readState::running;
    card.readId = ++mLastReadId;
    card.readStartedMs = now;
    due.push_back(readOrder{known.first, card.readId});
  }
  return due;
}

void readerTracker::readFinished(const std::string& reader, uint64_t readId,
                                 const readOutcome& outcome) {
  auto known = mCards.find(reader);
  if (known == mCards.end()) return;  // the card left meanwhile
  readerCard& card = known->second;
  // Any read of this reader that ends frees it for the next one.
  card.read = readState::idle;
  if (readId != card.readId) return;  // given up on, or of an earlier card
  card.readId = 0;
  if (outcome.what == readOutcome::notAKey) {
    mLog(kLogError, "smart card in " + outsideText(reader) + " " + outcome.why + ": not a key");
    if (card.state == cardState::confirming) {
      // The key reported is not what the reader holds now: it went.
      long eventCount = card.eventCount;
      cardLeft(reader);
      readerCard& fresh = mCards[reader];
      fresh.eventCount = eventCount;
      fresh.state = cardState::notAKey;
      return;
    }
    card.state = cardState::notAKey;
    return;
  }
  if (outcome.what == readOutcome::notReadable) {
    if (card.whyUnread != outcome.why) {
      mLog(kLogError, "the key number of the smart card in " + outsideText(reader) +
                          " cannot be read yet: " + outcome.why +
                          "; read again while the card stays");
    }
    card.whyUnread = outcome.why;
    card.nextReadMs = mClock.steadyMilliseconds() + kReadAgainMs;
    return;
  }
  if (card.state != cardState::confirming) {
    report(reader, card, outcome.identity);
    return;
  }
  card.state = cardState::reported;
  if (card.identity.keyNumber == outcome.identity.keyNumber) {
    // The same card, seen again after the service came back: it never left.
    mLog(kLogInfo, "smart card " + outsideText(card.identity.keyNumber) + " is still in " +
                       outsideText(reader));
    return;
  }
  long eventCount = card.eventCount;
  cardLeft(reader);  // another card took its place
  readerCard& fresh = mCards[reader];
  fresh.eventCount = eventCount;
  report(reader, fresh, outcome.identity);
}

void readerTracker::report(const std::string& reader, readerCard& card,
                           const cardIdentity& identity) {
  if (!card.whyUnread.empty())
    mLog(kLogInfo, "the key number of the smart card in " + outsideText(reader) + " is read now");
  if (identity.hasSerial) {
    mLog(kLogInfo, "smart card in " + outsideText(reader) + ": " + outsideText(identity.label) +
                       ", serial " + outsideText(identity.keyNumber));
  } else {
    mLog(kLogError, "smart card in " + outsideText(reader) +
                        " has no OpenPGP serial and no PIV CHUID; its key number is " +
                        outsideText(identity.keyNumber));
  }
  card.identity = identity;
  card.state = cardState::reported;
  card.whyUnread.clear();
  mDeliver(cardEvent(deviceChange::insertion, reader, identity));
}

int64_t readerTracker::msUntilNextRead(int64_t limit) {
  int64_t now = mClock.steadyMilliseconds();
  int64_t wait = limit;
  for (const auto& known : mCards) {
    const readerCard& card = known.second;
    if (!wantsRead(card) || card.read == readState::abandoned) continue;
    // A running read is overdue once over the limit.
    int64_t due =
        card.read == readState::running ? card.readStartedMs + kReadLimitMs + 1 : card.nextReadMs;
    wait = std::min(wait, std::max<int64_t>(0, due - now));
  }
  return wait;
}

}  // namespace host
}  // namespace vorn
