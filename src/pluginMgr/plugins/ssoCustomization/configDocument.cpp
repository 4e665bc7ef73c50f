#include "configDocument.h"

#include "platform/durableFile.h"
#include "tLockGuard.h"

namespace vorn {
namespace ssoCustomization {

bool readConfigFile(const std::string& path, jsonDocument& document, std::string* why) {
  std::string text;
  std::string reason;
  if (!readFileText(path, text, &reason)) {
    if (why != nullptr) *why = reason;
    return false;
  }
  if (!parseJsonText(text, true, document)) {
    if (why != nullptr) *why = text.empty() ? "empty" : "not JSON";
    return false;
  }
  if (!document.is_object()) {
    if (why != nullptr) *why = kNotJsonObject;
    return false;
  }
  return true;
}

void tConfigDocument::adopt(const std::string& path, jsonDocument document) {
  mDocument = std::move(document);
  mStamp = stampOfFile(path);
  mKept = mStamp.exists;
}

jsonDocument* tConfigDocument::current(const std::string& path, std::string* why) {
  // Changes not yet on disk: the document is ahead of the file, whatever it shows.
  if (mKept && mNextWrite != nullptr) return &mDocument;
  fileStamp now = stampOfFile(path);
  if (mKept && now.exists && now == mStamp) return &mDocument;
  mKept = false;
  jsonDocument document;
  if (!readConfigFile(path, document, why)) return nullptr;
  mDocument = std::move(document);
  mStamp = now;
  mKept = now.exists;
  return &mDocument;
}

std::shared_ptr<configWrite> tConfigDocument::staged() {
  if (mNextWrite == nullptr) mNextWrite = std::make_shared<configWrite>();
  return mNextWrite;
}

bool tConfigDocument::commit(const std::string& path, const std::shared_ptr<configWrite>& change) {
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
    writeNext(path, change);
    hold.lock();
    mWriting = false;
    mWriteEnded.notify_all();
  }
  return change->written;
}

void tConfigDocument::writeNext(const std::string& path,
                                const std::shared_ptr<configWrite>& waiting) {
  std::shared_ptr<configWrite> carried;
  std::string text;
  {
    tLockGuard guard(mDocumentLock, true);
    carried = std::move(mNextWrite);
    mNextWrite = nullptr;
    if (carried != nullptr) text = serializePretty(mDocument);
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
  bool written = replaceFileContent(path, text);
  if (written) {
    tLockGuard guard(mDocumentLock, true);
    mStamp = stampOfFile(path);
  }
  std::lock_guard<std::mutex> hold(mCommitLock);
  carried->written = written;
  carried->done = true;
}

}  // namespace ssoCustomization
}  // namespace vorn
