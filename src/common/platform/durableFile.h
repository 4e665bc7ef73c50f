#pragma once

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

}  // namespace vorn
