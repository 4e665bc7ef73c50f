// Log files for the archive and upload rows, and the archives they leave.
#pragma once

#include <string>

namespace vorn {
namespace bench {

// skf.log (256 KiB) and a dated log of mib MiB of typical service lines in folder.
void makeLogs(const std::string& folder, int mib);
// The size of a file, -1 when there is none.
long fileSize(const std::string& path);
// The last upload archive (TAVILOGFILE_*) listed in folder, or empty.
std::string newestArchive(const std::string& folder);

}  // namespace bench
}  // namespace vorn
