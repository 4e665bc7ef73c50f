// A small real file system for tests of a full disk: a tmpfs of a few pages
// mounted over a folder (root only, Linux), which a filler file can fill.
#pragma once

#include <string>

namespace vorn {
namespace testSupport {

class smallFileSystem {
 public:
  // Mounts a tmpfs of kib KiB over folder (created when missing); mounted()
  // says whether that worked, why() why not.
  smallFileSystem(const std::string& folder, int kib);
  ~smallFileSystem();
  smallFileSystem(const smallFileSystem&) = delete;
  smallFileSystem& operator=(const smallFileSystem&) = delete;

  bool mounted() const { return mMounted; }
  const std::string& why() const { return mWhy; }
  // Writes a filler file until the file system takes no further byte.
  void fill();
  // Deletes the filler: the space is back.
  void release();

 private:
  std::string mFolder;
  bool mMounted = false;
  std::string mWhy;
};

}  // namespace testSupport
}  // namespace vorn
