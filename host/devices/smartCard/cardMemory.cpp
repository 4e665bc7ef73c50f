/*
 * Keeps two maps by key number under mLock: cards present now, and cards from the last run whose
 * fate is still open. load() fills the second, and readersSeen() moves each entry from view to
 * read or gone. An insertion, an emptied reader or a time limit then settles those in read.
 * dueRemovals() hands out the gone ones, normally from the thread that start() creates. load()
 * must come before the first view, which is acted on only once, and before start(), since it does
 * not wake the thread.
 */
#include "cardMemory.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cardIdentity.h"
#include "jsonMember.h"
#include "logLevels.h"
#include "logText.h"
#include "ownedFile.h"
#include "platform/durableFile.h"
#include "platform/safeOpen.h"

namespace vorn {
namespace host {

namespace {

constexpr auto kLookEvery = std::chrono::milliseconds(250);

}  // namespace

cardMemory::cardMemory(std::string path, iClock& clock, logFunction log)
    : mPath(std::move(path)), mClock(clock), mLog(std::move(log)) {}

cardMemory::~cardMemory() { stop(); }

// Built by cardEvent(), so a late removal has the same form as any other event made there.
deviceEvent cardMemory::removalOf(const card& which) {
  cardIdentity identity;
  identity.keyNumber = which.keyNumber;
  identity.label = which.label;
  return cardEvent(deviceChange::removal, which.reader, identity);
}

void cardMemory::load() {
  std::lock_guard<std::mutex> guard(mLock);
  openedFile opened = openRegularFileForReading(mPath, kMaxCardMemoryBytes);
  ownedFile file = std::move(opened.file);
  if (!file) {
    // A missing file is normal, as on a first start, and gets no line.
    if (!opened.missing) {
      mLog(kLogError, "the cards present at the last stop are not known (" + mPath + ": " +
                          opened.reason + "): a card pulled out meanwhile is not delivered");
    }
    return;
  }
  std::string text(static_cast<size_t>(opened.size), '\0');
  // Keeps only the bytes really read, so a short read leaves no zero bytes at the end of the text.
  text.resize(fread(&text[0], 1, text.size(), file.get()));
  file.reset();
  // Parsing without exceptions: broken text gives a value that is no object, which the check below
  // turns away.
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  auto cards = document.is_object() ? document.find("cards") : document.end();
  if (!document.is_object() || cards == document.end() || !cards->is_array()) {
    mLog(kLogError,
         "the cards present at the last stop are not known (" + mPath +
             " is not the host's card list): a card pulled out meanwhile is not delivered");
    return;
  }
  for (const auto& entry : *cards) {
    card which{textMember(entry, "devID"), textMember(entry, "devNumber"),
               textMember(entry, "devLable")};
    if (which.keyNumber.empty() || mPending.size() >= kMaxRememberedCards) continue;
    remembered& slot = mPending[which.keyNumber];
    slot.which = which;
    // Steady time means nothing to another run, so every wait starts afresh here, that of a
    // removal already marked gone included.
    slot.since = mClock.steadyMilliseconds();
    // A removal found due before the last stop stays due.
    if (textMember(entry, "state") == "gone") slot.state = waiting::gone;
  }
  if (!mPending.empty()) {
    mLog(kLogInfo, std::to_string(mPending.size()) +
                       " smart card(s) were present at the last stop; each is looked for again");
  }
}

// Writes both maps as one list. Entries in view or read are saved without a state, so a restart in
// the middle of the wait looks for them again. Callers hold mLock, which keeps the file in step
// with the maps.
void cardMemory::save() {
  nlohmann::ordered_json cards = nlohmann::ordered_json::array();
  auto add = [&cards](const card& which, bool gone) {
    nlohmann::ordered_json entry = {
        {"devID", which.reader}, {"devNumber", which.keyNumber}, {"devLable", which.label}};
    if (gone) entry["state"] = "gone";
    cards.push_back(entry);
  };
  for (const auto& present : mPresent) add(present.second, false);
  for (const auto& waits : mPending) {
    // A key in both maps is written once, as present.
    if (mPresent.count(waits.first) == 0)
      add(waits.second.which, waits.second.state == waiting::gone);
  }
  // Text that is not valid UTF-8 gets replacement characters; by default dump() would throw.
  std::string text = nlohmann::ordered_json{{"cards", cards}}.dump(
                         2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                     "\n";
  if (!replaceFileContent(mPath, text)) {
    mLog(kLogError, "the cards present could not be written to " + mPath +
                        ": a card pulled out while the host is not running would be lost");
  }
}

void cardMemory::markGone(remembered& entry, const std::string& why) {
  entry.state = waiting::gone;
  // Restarts the clock, so the login wait counts from this finding. A card that stays unreadable
  // for 30 s and then meets no login is handed out 90 s after the first view.
  entry.since = mClock.steadyMilliseconds();
  mLog(kLogInfo, "smart card " + escapeControlText(entry.which.keyNumber) + " " + why +
                     ": its removal is delivered once the plug-in is logged in");
}

void cardMemory::observe(const deviceEvent& event) {
  card which{event.devID, event.devNumber, event.devLable};
  if (which.keyNumber.empty()) return;
  std::lock_guard<std::mutex> guard(mLock);
  if (event.change == deviceChange::insertion) {
    // The same key again: it never left. Another card in a remembered card's reader: that one did.
    mPending.erase(which.keyNumber);
    for (auto& waits : mPending) {
      // Entries still in view are left for readersSeen() to judge, and gone ones need no second
      // marking.
      if (waits.second.state == waiting::read && waits.second.which.reader == which.reader) {
        markGone(waits.second, "was pulled out of " + escapeControlText(which.reader) +
                                   " while the host was not running (another card is there now)");
      }
    }
    // At the limit, a key already present may still be updated; only a new one is refused.
    if (mPresent.size() >= kMaxRememberedCards && mPresent.count(which.keyNumber) == 0) {
      mLog(kLogError, "more than " + std::to_string(kMaxRememberedCards) +
                          " smart cards present: smart card " + escapeControlText(which.keyNumber) +
                          " is not remembered across a restart");
    } else {
      mPresent[which.keyNumber] = which;
    }
  } else {
    // Only the present list changes: this removal is live and needs no later delivery from here.
    mPresent.erase(which.keyNumber);
  }
  save();
  mWake.notify_all();
}

void cardMemory::readersSeen(const std::vector<std::string>& holdingCard) {
  std::lock_guard<std::mutex> guard(mLock);
  if (mViewSeen) return;
  mViewSeen = true;
  bool changed = false;
  for (auto& waits : mPending) {
    remembered& entry = waits.second;
    // Skips removals that were already marked gone in the file.
    if (entry.state != waiting::view) continue;
    if (std::find(holdingCard.begin(), holdingCard.end(), entry.which.reader) ==
        holdingCard.end()) {
      markGone(entry, "was pulled out of " + escapeControlText(entry.which.reader) +
                          " while the host was not running");
      changed = true;
    } else {
      // The reader holds some card, perhaps a different one, so the entry now waits for a reading.
      // The file need not change, since view and read are saved alike.
      entry.state = waiting::read;
      entry.since = mClock.steadyMilliseconds();
    }
  }
  if (changed) save();
  mWake.notify_all();
}

void cardMemory::cardLeft(const std::string& reader) {
  std::lock_guard<std::mutex> guard(mLock);
  bool changed = false;
  for (auto& waits : mPending) {
    if (waits.second.state == waiting::read && waits.second.which.reader == reader) {
      markGone(waits.second, "was pulled out of " + escapeControlText(reader) +
                                 " while the host was not running (its reader emptied)");
      changed = true;
    }
  }
  if (changed) save();
  mWake.notify_all();
}

// Expires unread cards first, then collects, so a card that times out in this call is handed out
// in the same call if the plug-in is logged in. What is returned is in neither the map nor the
// file any more, so the caller must deliver every event.
std::vector<deviceEvent> cardMemory::dueRemovals(bool pluginLoggedIn) {
  std::vector<deviceEvent> due;
  std::lock_guard<std::mutex> guard(mLock);
  int64_t now = mClock.steadyMilliseconds();
  bool changed = false;
  for (auto& waits : mPending) {
    remembered& entry = waits.second;
    // Waiting since 1000, an entry is taken as gone from 31000 on.
    if (entry.state == waiting::read && now - entry.since >= kConfirmLimitMs) {
      markGone(entry, "remembered in " + escapeControlText(entry.which.reader) +
                          " could not be read again within " +
                          std::to_string(kConfirmLimitMs / 1000) + " s: taken as pulled out");
      changed = true;
    }
  }
  for (auto waits = mPending.begin(); waits != mPending.end();) {
    remembered& entry = waits->second;
    bool waitedTooLong = now - entry.since >= kLoginWaitLimitMs;
    // Without a login, a gone entry stays until its 60 s are over.
    if (entry.state != waiting::gone || (!pluginLoggedIn && !waitedTooLong)) {
      ++waits;
      continue;
    }
    if (pluginLoggedIn) {
      mLog(kLogInfo,
           "smart card " + escapeControlText(entry.which.keyNumber) +
               " was pulled out while the host was not running: its removal is delivered now");
    } else {
      mLog(kLogError, "smart card " + escapeControlText(entry.which.keyNumber) +
                          " was pulled out while the host was not running, and the plug-in has not "
                          "logged in within " +
                          std::to_string(kLoginWaitLimitMs / 1000) +
                          " s: its removal is delivered now");
    }
    // The event is built before erase() destroys the entry.
    due.push_back(removalOf(entry.which));
    waits = mPending.erase(waits);
    changed = true;
  }
  if (changed) save();
  return due;
}

bool cardMemory::pending() {
  std::lock_guard<std::mutex> guard(mLock);
  return !mPending.empty();
}

void cardMemory::start(std::function<bool()> pluginLoggedIn,
                       std::function<void(const deviceEvent&)> deliver) {
  mThread =
      std::thread([this, pluginLoggedIn = std::move(pluginLoggedIn), deliver = std::move(deliver)] {
        std::unique_lock<std::mutex> guard(mLock);
        while (!mStopping) {
          if (mPending.empty()) {
            // With nothing remembered the thread sleeps without polling.
            mWake.wait(guard, [this] { return mStopping || !mPending.empty(); });
            continue;
          }
          // dueRemovals() takes mLock itself, and both callbacks run unlocked, so deliver may call
          // observe().
          guard.unlock();
          for (const deviceEvent& removal : dueRemovals(pluginLoggedIn())) deliver(removal);
          guard.lock();
          // Only stopping cuts this wait short; other notifications leave the 250 ms pace as it
          // is.
          mWake.wait_for(guard, kLookEvery, [this] { return mStopping; });
        }
      });
}

// May be called repeatedly, as the destructor does after an explicit stop. mStopping is never
// reset, so a later start() would end at once. Removals not yet handed out stay in the file for
// the next run.
void cardMemory::stop() {
  {
    std::lock_guard<std::mutex> guard(mLock);
    mStopping = true;
  }
  mWake.notify_all();
  if (mThread.joinable()) mThread.join();
}

}  // namespace host
}  // namespace vorn
