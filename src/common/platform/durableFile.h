#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/fileStatus.h"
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

// The same with the text's bytes as they are, in binary mode: its line feeds
// stay single on Windows too, for readers that take no other (Prometheus'
// text format).
bool replaceFileBytes(const std::string& path, const std::string& text, int mode);

// How far a replace got, for callers that report each step.
struct replaceProgress {
  bool created = false;   // the temporary file was created
  size_t written = 0;     // bytes of the text written into it
  bool complete = false;  // all of them, flushed to disk and closed
};
bool replaceFileContent(const std::string& path, const std::string& text,
                        replaceProgress* progress);

enum class replaceOutcome { replaced, failed, changedMeanwhile };

// Like replaceFileContent, but with the new text flushed and only the rename
// left, asks unchanged() whether the old file is still the one the text was
// made from: when it answers false the temporary file is removed and the old
// file left as it is (changedMeanwhile). written gets the stamp the file has
// after the rename.
replaceOutcome replaceFileContentUnlessChanged(const std::string& path, const std::string& text,
                                               const std::function<bool()>& unchanged,
                                               fileStamp* written);

// Whether a text's line feeds take two bytes on disk (Windows' text mode).
#ifdef _WIN32
constexpr bool kTextModeLineFeedsTakeTwoBytes = true;
#else
constexpr bool kTextModeLineFeedsTakeTwoBytes = false;
#endif

}  // namespace vorn
