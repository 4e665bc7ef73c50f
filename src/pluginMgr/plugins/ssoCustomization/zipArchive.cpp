// Packs the listed log files into one new zip archive beside the logs.
#include <zip.h>

#include <cstdio>
#include <vector>

#include "fileSystem.h"
#include "pluginLog.h"
#include "ssoCustomization.h"
#include "timeUtil.h"

namespace vorn {
namespace ssoCustomization {

namespace {

constexpr size_t kCopyBufferBytes = 102400;
constexpr int kCompressionLevel = 4;

unsigned handleValue(const void* handle) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle));
}

}  // namespace

// Copies one file into the entry open in zFile: 0 on success, -1 when the file
// cannot be opened, or zipWriteInFileInZip's non-zero result.
int writeFileToZip(zipFile zFile, const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return -1;
  std::vector<char> buffer(kCopyBufferBytes);
  while (!feof(file)) {
    size_t count = fread(buffer.data(), 1, buffer.size(), file);
    int result = zipWriteInFileInZip(zFile, buffer.data(), static_cast<unsigned>(count));
    if (result != 0) {
      fclose(file);
      return result;
    }
    if (ferror(file)) break;
  }
  fclose(file);
  return 0;
}

bool ssoCustomization::zipLogFile(std::vector<std::string> upLoadFiles, std::string& zipFilePath) {
  char seconds[32] = {0};
  snprintf(seconds, sizeof seconds, "%d", static_cast<int32_t>(currentTime64()));
  zipFilePath = getAppDataDir() + "log" + kPathSeparator + "TAVILOGFILE_" + seconds + ".zip";
  if (upLoadFiles.empty()) {
    SSO_ERROR(mLogger, "upLoadFiles is NULL");
    return false;
  }
  if (isPathExist(zipFilePath)) remove(zipFilePath.c_str());
  zipFile zFile = zipOpen(zipFilePath.c_str(), APPEND_STATUS_CREATE);
  if (zFile == nullptr) {
    SSO_ERROR(mLogger, "zipOpen faild,zFile = %#x,zipFilePath = %s", handleValue(zFile),
              zipFilePath.c_str());
    return false;
  }
  for (const std::string& path : upLoadFiles) {
    if (!isPathExist(path)) {
      SSO_ERROR(mLogger, "logfile or path inexistence = %s", path.c_str());
      continue;
    }
    zip_fileinfo info = {};
    std::string compressFileName = getFileName(path);
    if (zipOpenNewFileInZip(zFile, compressFileName.c_str(), &info, nullptr, 0, nullptr, 0,
                            nullptr, Z_DEFLATED, kCompressionLevel) != 0) {
      SSO_ERROR(mLogger, "zipOpenNewFileInZip failed,zFile=%#x, compressFileName= %s",
                handleValue(zFile), compressFileName.c_str());
      break;
    }
    if (writeFileToZip(zFile, path) != 0) {
      SSO_ERROR(mLogger, "zipWriteInFileInZip failed,zFile=%#x,fileList[index]=%s",
                handleValue(zFile), path.c_str());
      break;
    }
    zipCloseFileInZip(zFile);
  }
  SSO_INFO(mLogger, "file compress succeed");
  zipClose(zFile, nullptr);
  return true;
}

}  // namespace ssoCustomization
}  // namespace vorn
