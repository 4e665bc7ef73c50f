// SSOconf.ini as last read or written, kept in memory so that a change is
// made to it and written out without reading and parsing the file again.
// A file someone else changed in between (an administrator's editor) is told
// apart by its size, time and identity and read again, so such edits are kept.
// Not locked itself: its user serializes the changes.
#pragma once

#include <string>

#include "fileSystem.h"
#include "jsonText.h"

namespace vorn {
namespace ssoCustomization {

class tConfigDocument {
 public:
  // Takes the document just read from path.
  void adopt(const std::string& path, jsonDocument document);
  // The document to change: the one kept, or the file read again when it is
  // not the one last seen. Null when the file cannot be read or is not a JSON
  // object; why then says what was wrong.
  jsonDocument* current(const std::string& path, std::string* why);
  // Replaces the file's content with the document, durably. On failure the
  // document is dropped, so that the next change starts from the file.
  bool write(const std::string& path);

 private:
  jsonDocument mDocument;
  fileStamp mStamp;
  bool mKept = false;
};

// Reads path as a JSON object (comments allowed); why says what was wrong.
bool readConfigFile(const std::string& path, jsonDocument& document, std::string* why);

}  // namespace ssoCustomization
}  // namespace vorn
