// A stdio stream that closes itself: whoever opens a FILE* (fopen, fdopen,
// openRegularFileForReading, createFileAnew) hands it to an ownedFile at
// once, so that no way out of a function leaves it open.
#pragma once

#include <cstdio>
#include <memory>

namespace vorn {

struct fileCloser {
  void operator()(FILE* file) const { fclose(file); }
};

using ownedFile = std::unique_ptr<FILE, fileCloser>;

// Closes the stream now, for a writer whose work is done only when the close
// succeeds (the last buffered bytes reach the system then); false for none.
inline bool closeFile(ownedFile& file) { return file != nullptr && fclose(file.release()) == 0; }

}  // namespace vorn
