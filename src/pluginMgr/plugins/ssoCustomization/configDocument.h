// SSOconf.ini as last read or written, kept in memory so that a change is
// made to it and written out without reading and parsing the file again.
// A file someone else changed in between (an administrator's editor) is told
// apart by its size, time and identity and read again, so such edits are
// kept: at a change, and once more just before each write's rename, when the
// edited file is read again and the write's changes made to it instead. A
// change may also be made without looking at the file: then a write that
// finds it changed renames nothing and hands its changes back, to be made
// again to the file as it is.
//
// Each member's text is kept beside the document, so a change serializes
// only the member it changes, and the file's size is known before a change
// is made: one that would take the file past the size it may be read back
// at is refused.
//
// Changes are written in groups: a change joins the group the next write
// will carry, and its caller waits for that write. Whoever finds no write
// running writes the document, outside the lock that guards it, so calls
// arriving meanwhile wait for one write together instead of one each.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "fileSystem.h"
#include "jsonText.h"
#include "outcome.h"
#include "tLocker.h"

namespace vorn {
namespace ssoCustomization {

// One change to the document: the value set at a dotted path, or a member removed.
struct configChange {
  std::string title;
  bool erase = false;
  jsonDocument value;
};

// The changes one write carries, and how it went.
struct configWrite {
  bool done = false;  // under the commit lock
  bool written = false;
  // Not written: the file was changed since the document was last checked
  // against it, and the change is to be made again (current() reads it).
  bool stale = false;
  std::vector<configChange> changes;  // under the document lock
};

class tConfigDocument {
 public:
  // documentLock guards the document: the caller holds it for adopt,
  // current, set, erase and staged; commit takes it itself.
  explicit tConfigDocument(tLocker* documentLock) : mDocumentLock(documentLock) {}

  // Takes the document just read from path.
  void adopt(const std::string& path, jsonDocument document);
  // Makes the document to change the one kept, or the file read again when
  // it is not the one last seen. A failure when the file cannot be read or is
  // not a JSON object, saying what was wrong; unreadable, when given, tells
  // a file the system would not let be read (readFileText's) from a damaged one.
  // Without lookAtFile the one kept is taken as it is, the file unlooked at:
  // the write checks it before its rename and, finding it changed, hands the
  // change back (stale).
  outcome current(const std::string& path, bool* unreadable = nullptr, bool lookAtFile = true);
  // After current(): sets value at the dotted path title (every segment but
  // the last an object member, created when missing; a segment holding
  // anything else leaves the document as it was). False, with nothing
  // changed, when the file would then hold more than maxBytes; bytes says
  // how many it would hold.
  bool set(const std::string& title, const jsonDocument& value, long long maxBytes,
           long long* bytes);
  // After current(): removes the top member title.
  void erase(const std::string& title);
  // After a change: the write that will carry it.
  std::shared_ptr<configWrite> staged();
  // Waits until the write carrying the change has replaced the file's content
  // durably, writing it when no one else is; false when that write failed
  // or found the file changed unchecked (change->stale).
  // note, when given, tells the caller that ran the write of a hand edit met
  // just before its rename.
  bool commit(const std::string& path, const std::shared_ptr<configWrite>& change,
              std::string* note = nullptr);

  // Under the document lock: the document, its text as the file holds it
  // after the next write, and the bytes that text takes on disk.
  const jsonDocument& document() const { return mDocument; }
  std::string text() const;
  long long storedBytes() const;

 private:
  // Where one member's text stands in mBody, in document order.
  struct memberSpan {
    size_t offset = 0;
    size_t length = 0;
    long long lineFeeds = 0;
  };
  void keepTexts();  // every member's text afresh
  // The member's text replaced in place, or appended when it is new.
  void placeText(const std::string& key, const std::string& text);
  void removeText(const std::string& key);
  long long storedBytesWith(long long members, long long textBytes, long long lineFeeds) const;
  void writeNext(const std::string& path, const std::shared_ptr<configWrite>& waiting,
                 std::string* note);

  tLocker* mDocumentLock;
  // Under mDocumentLock:
  jsonDocument mDocument;
  // The members' texts (serializeMember, one level deep) joined by ",\n",
  // as the file holds them between its braces, and where each one stands.
  std::string mBody;
  std::vector<memberSpan> mSpans;
  std::unordered_map<std::string, size_t> mSpanOf;  // member -> its place in mSpans
  long long mTextLineFeeds = 0;
  fileStamp mStamp;
  bool mKept = false;
  // The document was taken as the file's without looking at the file since
  // the last write or read.
  bool mUnchecked = false;
  std::shared_ptr<configWrite> mNextWrite;  // changes not yet taken by a write

  std::mutex mCommitLock;
  std::condition_variable mWriteEnded;
  bool mWriting = false;  // under mCommitLock
};

// What readConfigFile's failure says of a JSON text whose top value is no object.
constexpr const char* kNotJsonObject = "not a JSON object";

// Reads path as a JSON object (comments allowed); a failure says what was
// wrong, and unreadable, when given, whether the system refused the read
// (readFileText's) rather than the file being damaged.
outcome readConfigFile(const std::string& path, jsonDocument& document, bool* unreadable = nullptr);

// Makes one change to a document, as tConfigDocument::set and erase do.
void applyConfigChange(jsonDocument& document, const configChange& change);

}  // namespace ssoCustomization
}  // namespace vorn
