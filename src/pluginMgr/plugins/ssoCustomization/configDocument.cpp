#include "configDocument.h"

#include <algorithm>

#include "platform/durableFile.h"
#include "tLockGuard.h"

namespace vorn {
namespace ssoCustomization {

namespace {

// A write that finds the file changed just before its rename reads it again
// and tries once more, this many times in all; the last one renames.
constexpr int kWriteAttempts = 4;

long long lineFeedsIn(const std::string& text) {
  return static_cast<long long>(std::count(text.begin(), text.end(), '\n'));
}

// Sets value at the dotted path title of top: every segment but the last
// names an object member (created when missing); the last one is replaced in
// place or appended. A segment that holds anything but an object leaves the
// document as it was (false).
bool setAtDottedPath(jsonDocument& top, const std::string& title, const jsonDocument& value) {
  jsonDocument* object = &top;
  size_t start = 0;
  size_t dot;
  while ((dot = title.find('.', start)) != std::string::npos) {
    std::string segment = title.substr(start, dot - start);
    auto found = object->find(segment);
    if (found == object->end()) {
      object = &((*object)[segment] = jsonDocument::object());
    } else if (found->is_object()) {
      object = &*found;
    } else {
      return false;
    }
    start = dot + 1;
  }
  (*object)[title.substr(start)] = value;
  return true;
}

// Whether the path could be set: every segment but the last, where present,
// an object (checked before anything is created).
bool dottedPathOpen(const jsonDocument& top, const std::string& title) {
  const jsonDocument* object = &top;
  size_t start = 0;
  size_t dot;
  while ((dot = title.find('.', start)) != std::string::npos) {
    auto found = object->find(title.substr(start, dot - start));
    if (found == object->end()) return true;
    if (!found->is_object()) return false;
    object = &*found;
    start = dot + 1;
  }
  return true;
}

}  // namespace

outcome readConfigFile(const std::string& path, jsonDocument& document, bool* unreadable) {
  std::string text;
  if (outcome read = readFileText(path, text, kMaxSmallFileBytes, unreadable); !read) return read;
  if (!parseJsonText(text, true, document)) {
    return outcome::failure(text.empty() ? "empty" : "not JSON");
  }
  if (!document.is_object()) return outcome::failure(kNotJsonObject);
  return outcome::success();
}

void applyConfigChange(jsonDocument& document, const configChange& change) {
  if (change.erase) {
    document.erase(change.title);
  } else if (dottedPathOpen(document, change.title)) {
    setAtDottedPath(document, change.title, change.value);
  }
}

void tConfigDocument::keepTexts() {
  mBody.clear();
  mSpans.clear();
  mSpanOf.clear();
  mTextLineFeeds = 0;
  for (auto member = mDocument.begin(); member != mDocument.end(); ++member) {
    placeText(member.key(), serializeMember(member.key(), member.value(), 1));
  }
}

void tConfigDocument::placeText(const std::string& key, const std::string& text) {
  long long lineFeeds = lineFeedsIn(text);
  auto found = mSpanOf.find(key);
  if (found == mSpanOf.end()) {
    if (!mSpans.empty()) mBody += ",\n";
    mSpanOf.emplace(key, mSpans.size());
    mSpans.push_back(memberSpan{mBody.size(), text.size(), lineFeeds});
    mBody += text;
    mTextLineFeeds += lineFeeds;
    return;
  }
  // In place: the members after it move by the difference.
  size_t at = found->second;
  memberSpan& span = mSpans[at];
  mBody.replace(span.offset, span.length, text);
  mTextLineFeeds += lineFeeds - span.lineFeeds;
  ptrdiff_t moved = static_cast<ptrdiff_t>(text.size()) - static_cast<ptrdiff_t>(span.length);
  span.length = text.size();
  span.lineFeeds = lineFeeds;
  for (size_t next = at + 1; next < mSpans.size(); ++next) {
    mSpans[next].offset = static_cast<size_t>(static_cast<ptrdiff_t>(mSpans[next].offset) + moved);
  }
}

void tConfigDocument::removeText(const std::string& key) {
  auto found = mSpanOf.find(key);
  if (found == mSpanOf.end()) return;
  size_t at = found->second;
  const memberSpan span = mSpans[at];
  // The text and one separator: the one after it, or before it for the last.
  size_t from = span.offset;
  size_t count = span.length;
  if (at + 1 < mSpans.size()) {
    count += 2;
  } else if (at > 0) {
    from -= 2;
    count += 2;
  }
  mBody.erase(from, count);
  mTextLineFeeds -= span.lineFeeds;
  mSpans.erase(mSpans.begin() + static_cast<ptrdiff_t>(at));
  mSpanOf.erase(found);
  for (size_t next = at; next < mSpans.size(); ++next) mSpans[next].offset -= count;
  for (auto& place : mSpanOf) {
    if (place.second > at) --place.second;
  }
}

long long tConfigDocument::storedBytesWith(long long members, long long textBytes,
                                           long long lineFeeds) const {
  if (members == 0) return 2;  // "{}"
  // "{\n", the members joined by ",\n", then "\n}".
  long long bytes = 4 + textBytes + 2 * (members - 1);
  lineFeeds += 2 + (members - 1);
  return kTextModeLineFeedsTakeTwoBytes ? bytes + lineFeeds : bytes;
}

long long tConfigDocument::storedBytes() const {
  // mBody holds the separators already.
  long long members = static_cast<long long>(mSpans.size());
  long long separators = members > 0 ? 2 * (members - 1) : 0;
  return storedBytesWith(members, static_cast<long long>(mBody.size()) - separators,
                         mTextLineFeeds);
}

std::string tConfigDocument::text() const {
  if (mSpans.empty()) return "{}";
  std::string out;
  out.reserve(mBody.size() + 4);
  out += "{\n";
  out += mBody;
  out += "\n}";
  return out;
}

void tConfigDocument::adopt(const std::string& path, jsonDocument document) {
  mDocument = std::move(document);
  keepTexts();
  mStamp = stampOfFile(path);
  mKept = mStamp.exists;
}

outcome tConfigDocument::current(const std::string& path, bool* unreadable, bool lookAtFile) {
  if (unreadable != nullptr) *unreadable = false;
  // Changes not yet on disk: the document is ahead of the file, whatever it
  // shows (an edit made meanwhile is met before the write's rename).
  if (mKept && mNextWrite != nullptr) return outcome::success();
  // The one kept, unlooked at: the write's check before its rename finds a
  // file changed since, and hands the change back to be made again.
  if (mKept && !lookAtFile) {
    mUnchecked = true;
    return outcome::success();
  }
  fileStamp now = stampOfFile(path);
  if (mKept && now.exists && now == mStamp) {
    mUnchecked = false;
    return outcome::success();
  }
  mKept = false;
  mUnchecked = false;
  jsonDocument document;
  if (outcome read = readConfigFile(path, document, unreadable); !read) return read;
  // Changes staged since a write found the file changed are made to it too.
  if (mNextWrite != nullptr) {
    for (const configChange& change : mNextWrite->changes) applyConfigChange(document, change);
  }
  mDocument = std::move(document);
  keepTexts();
  mStamp = now;
  mKept = now.exists;
  return outcome::success();
}

bool tConfigDocument::set(const std::string& title, const jsonDocument& value, long long maxBytes,
                          long long* bytes) {
  configChange change{title, false, value};
  std::string top = title.substr(0, title.find('.'));
  auto found = mDocument.find(top);
  if (dottedPathOpen(mDocument, title)) {
    // The top member as it will be, serialized on its own.
    jsonDocument member;
    if (top.size() == title.size()) {
      member = value;
    } else {
      member = found != mDocument.end() ? *found : jsonDocument::object();
      setAtDottedPath(member, title.substr(top.size() + 1), value);
    }
    std::string text = serializeMember(top, member, 1);
    long long members = static_cast<long long>(mSpans.size());
    long long separators = members > 0 ? 2 * (members - 1) : 0;
    long long textBytes =
        static_cast<long long>(mBody.size()) - separators + static_cast<long long>(text.size());
    long long lineFeeds = mTextLineFeeds + lineFeedsIn(text);
    if (found != mDocument.end()) {
      const memberSpan& old = mSpans[mSpanOf.at(top)];
      textBytes -= static_cast<long long>(old.length);
      lineFeeds -= old.lineFeeds;
    } else {
      ++members;
    }
    long long after = storedBytesWith(members, textBytes, lineFeeds);
    if (bytes != nullptr) *bytes = after;
    if (after > maxBytes) return false;
    mDocument[top] = std::move(member);
    placeText(top, text);
  } else if (bytes != nullptr) {
    *bytes = storedBytes();
  }
  staged()->changes.push_back(std::move(change));
  return true;
}

void tConfigDocument::erase(const std::string& title) {
  if (mDocument.erase(title) != 0) removeText(title);
  staged()->changes.push_back(configChange{title, true, jsonDocument()});
}

std::shared_ptr<configWrite> tConfigDocument::staged() {
  if (mNextWrite == nullptr) mNextWrite = std::make_shared<configWrite>();
  return mNextWrite;
}

bool tConfigDocument::commit(const std::string& path, const std::shared_ptr<configWrite>& change,
                             std::string* note) {
  std::unique_lock<std::mutex> hold(mCommitLock);
  while (!change->done) {
    if (mWriting) {
      // A write is running; it may not carry this change, the next one will.
      mWriteEnded.wait(hold);
      continue;
    }
    // No write running and this change not written: it is in mNextWrite.
    mWriting = true;
    hold.unlock();
    writeNext(path, change, note);
    hold.lock();
    mWriting = false;
    mWriteEnded.notify_all();
  }
  return change->written;
}

void tConfigDocument::writeNext(const std::string& path,
                                const std::shared_ptr<configWrite>& waiting, std::string* note) {
  std::shared_ptr<configWrite> carried;
  std::string text;
  fileStamp madeFrom;
  bool unchecked = false;
  {
    tLockGuard guard(mDocumentLock, true);
    carried = std::move(mNextWrite);
    mNextWrite = nullptr;
    if (carried != nullptr) {
      text = this->text();
      madeFrom = mStamp;
      unchecked = mUnchecked;
    }
  }
  if (carried == nullptr) {
    // Not staged: nothing to write for it, and nothing written.
    std::lock_guard<std::mutex> hold(mCommitLock);
    waiting->done = true;
    return;
  }
  // The slow part, with the document free for the next changes. A failed
  // write keeps the document: what it holds is what the endpoint map serves,
  // and the next write that succeeds stores it.
  replaceOutcome result = replaceOutcome::failed;
  fileStamp written;
  bool editLost = false;
  for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
    bool last = attempt == kWriteAttempts;
    result = replaceFileContentUnlessChanged(
        path, text,
        [&] {
          // The file as the text was made from it, checked at the last moment.
          bool same = stampOfFile(path) == madeFrom;
          if (!same && last) editLost = true;
          return same || last;
        },
        &written);
    if (result != replaceOutcome::changedMeanwhile) break;
    if (unchecked && attempt == 1) {
      // Changed before these changes were made, perhaps: they are made again
      // to the file as it is, by their callers, as at any change to a file
      // someone else changed (read again, or kept aside when damaged).
      {
        tLockGuard guard(mDocumentLock, true);
        mKept = false;
      }
      std::lock_guard<std::mutex> hold(mCommitLock);
      carried->stale = true;
      carried->done = true;
      return;
    }
    // Changed by someone else since it was read: the changes of this write
    // (and those staged since) are made to the file as it is now instead.
    tLockGuard guard(mDocumentLock, true);
    fileStamp now = stampOfFile(path);
    jsonDocument edited;
    bool unreadable = false;
    if (outcome read = readConfigFile(path, edited, &unreadable); !read) {
      if (unreadable) {
        // Put in place by someone the plug-in may not read after (root's
        // copy moved back): left as it is, and this write fails.
        if (note != nullptr) {
          *note = "changed by someone else while it was being written, and cannot be read (" +
                  read.why() + "): left as it is, not written";
        }
        result = replaceOutcome::failed;
        break;
      }
      // Not a document (an editor halfway, or removed): written over.
      if (note != nullptr) {
        *note = "changed by someone else while it was being written, and unreadable (" +
                read.why() + "): replaced, that edit is lost";
      }
      madeFrom = now;
      continue;
    }
    for (const configChange& change : carried->changes) applyConfigChange(edited, change);
    if (mNextWrite != nullptr) {
      for (const configChange& change : mNextWrite->changes) applyConfigChange(edited, change);
    }
    mDocument = std::move(edited);
    keepTexts();
    mStamp = now;
    mKept = now.exists;
    madeFrom = now;
    text = this->text();
    if (note != nullptr) {
      *note =
          "changed by someone else while it was being written: read again, and this "
          "write's changes made to it";
    }
  }
  if (editLost && note != nullptr) {
    *note = "changed by someone else at every one of " + std::to_string(kWriteAttempts) +
            " writes: replaced, the last edit is lost";
  }
  bool replaced = result == replaceOutcome::replaced;
  if (replaced) {
    tLockGuard guard(mDocumentLock, true);
    mStamp = written;
    mKept = true;
  }
  std::lock_guard<std::mutex> hold(mCommitLock);
  carried->written = replaced;
  carried->done = true;
}

}  // namespace ssoCustomization
}  // namespace vorn
