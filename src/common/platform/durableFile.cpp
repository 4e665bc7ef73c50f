#include "platform/durableFile.h"

#include <stdio.h>

#include "platform/ownerOnlyAccess.h"
#include "platform/win32.h"

namespace vorn {

bool replaceFileContent(const std::string& path, const std::string& text) {
  std::string temporary = path + ".tmp";
  FILE* file = createOwnerOnlyFile(temporary, true);
  if (file == nullptr) return false;
  bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  written = fflush(file) == 0 && written;
  written = _commit(_fileno(file)) == 0 && written;
  written = fclose(file) == 0 && written;
  if (!written || !MoveFileExA(temporary.c_str(), path.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace vorn
