#pragma once

#include <cstddef>
#include <string>

#include "platform/ownerOnlyAccess.h"

namespace vorn {

// Replaces the file's content so that it holds either the old or the new
// complete text, whatever happens during the write: the text goes to a
// temporary file beside it (in text mode; created exclusively, owner-only and
// never through a link), is flushed to disk and renamed over the old one, so
// the file is then readable by its owner only. False, with the old file
// untouched, when any step fails. A file meant for other readers is made with
// its mode instead (see createFileAnew).
bool replaceFileContent(const std::string& path, const std::string& text,
                        int mode = kOwnerOnlyMode);

// How far a replace got, for callers that report each step.
struct replaceProgress {
  bool created = false;   // the temporary file was created
  size_t written = 0;     // bytes of the text written into it
  bool complete = false;  // all of them, flushed to disk and closed
};
bool replaceFileContent(const std::string& path, const std::string& text,
                        replaceProgress* progress);

}  // namespace vorn
