// SSOconf.ini as last read or written, kept in memory so that a change is
// made to it and written out without reading and parsing the file again.
// A file someone else changed in between (an administrator's editor) is told
// apart by its size, time and identity and read again, so such edits are
// kept, unless changes of ours are still on their way to the disk.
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

#include "fileSystem.h"
#include "jsonText.h"
#include "tLocker.h"

namespace vorn {
namespace ssoCustomization {

// The changes one write carries, and how it went.
struct configWrite {
  bool done = false;  // under the commit lock
  bool written = false;
};

class tConfigDocument {
 public:
  // documentLock guards the document: the caller holds it for adopt,
  // current and staged; commit takes it itself.
  explicit tConfigDocument(tLocker* documentLock) : mDocumentLock(documentLock) {}

  // Takes the document just read from path.
  void adopt(const std::string& path, jsonDocument document);
  // The document to change: the one kept, or the file read again when it is
  // not the one last seen. Null when the file cannot be read or is not a JSON
  // object; why then says what was wrong.
  jsonDocument* current(const std::string& path, std::string* why);
  // After a change to current(): the write that will carry it.
  std::shared_ptr<configWrite> staged();
  // Waits until the write carrying the change has replaced the file's content
  // durably, writing it when no one else is; false when that write failed.
  bool commit(const std::string& path, const std::shared_ptr<configWrite>& change);

 private:
  void writeNext(const std::string& path, const std::shared_ptr<configWrite>& waiting);

  tLocker* mDocumentLock;
  // Under mDocumentLock:
  jsonDocument mDocument;
  fileStamp mStamp;
  bool mKept = false;
  std::shared_ptr<configWrite> mNextWrite;  // changes not yet taken by a write

  std::mutex mCommitLock;
  std::condition_variable mWriteEnded;
  bool mWriting = false;  // under mCommitLock
};

// What readConfigFile's why says of a JSON text whose top value is no object.
constexpr const char* kNotJsonObject = "not a JSON object";

// Reads path as a JSON object (comments allowed); why says what was wrong.
bool readConfigFile(const std::string& path, jsonDocument& document, std::string* why);

}  // namespace ssoCustomization
}  // namespace vorn
