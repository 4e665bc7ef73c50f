// Packs the listed log files into one new zip archive beside the logs.
#include <zip.h>

#include <cstdio>
#include <vector>

#include "fileSystem.h"
#include "ownedFile.h"
#include "parallelDeflate.h"
#include "platform/ownerOnlyAccess.h"
#include "platform/safeOpen.h"
#include "pluginLog.h"
#include "archiveNames.h"
#include "ssoCustomization.h"
#include "timeUtil.h"

namespace vorn {
namespace ssoCustomization {

namespace {

constexpr size_t kCopyBufferBytes = 102400;
constexpr int kCompressionLevel = 4;
// Entries of this size or more need zip64's 64-bit sizes.
constexpr long long kZip64Threshold = 0xffffffffLL;
// Entries of this size or more are deflated on several threads; smaller ones
// as they always were, byte for byte.
constexpr long long kParallelDeflateBytes = 4LL << 20;

unsigned handleValue(const void* handle) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle));
}

// An entry dated as its file was last written, in local time, within what a
// DOS date holds (1980 to 2107, even seconds).
zip_fileinfo entryInfo(int64_t modified) {
  struct tm local = localCalendar(modified);
  if (local.tm_year < 80) {  // 1980-01-01 00:00:00
    local = tm{};
    local.tm_mday = 1;
    local.tm_year = 80;
  } else if (local.tm_year > 207) {  // 2107-12-31 23:59:58
    local = tm{};
    local.tm_sec = 58;
    local.tm_min = 59;
    local.tm_hour = 23;
    local.tm_mday = 31;
    local.tm_mon = 11;
    local.tm_year = 207;
  }
  // Field by field: minizip's builds differ in the fields' type (int or uInt).
  zip_fileinfo info = {};
  info.tmz_date.tm_sec = local.tm_sec;
  info.tmz_date.tm_min = local.tm_min;
  info.tmz_date.tm_hour = local.tm_hour;
  info.tmz_date.tm_mday = local.tm_mday;
  info.tmz_date.tm_mon = local.tm_mon;
  info.tmz_date.tm_year = local.tm_year + 1900;
  return info;
}

// The archive holds the logs: created anew, owner-only and never through a
// link planted in the log folder; minizip then writes to that very file.
zipFile openNewArchive(const std::string& path) {
  ownedFile file = createOwnerOnlyFile(path);
  if (file == nullptr) return nullptr;
  zlib_filefunc64_def io;
  fill_fopen64_filefunc(&io);
  io.zopen64_file = [](voidpf opaque, const void*, int) -> voidpf { return opaque; };
  // minizip closes the file it was given, on failure too.
  io.opaque = file.release();
  return zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
}

// Deflates the opened file on threads into the raw entry open in zFile: 0 on
// success, -1 otherwise.
int deflateFileToZip(zipFile zFile, FILE* file, int threads, const std::atomic<bool>& running,
                     deflatedEntry& deflated) {
  deflateSink sink = [zFile](const void* bytes, size_t count) {
    // zipWriteInFileInZip takes at most 4 GiB a call; blocks are far smaller.
    return zipWriteInFileInZip(zFile, bytes, static_cast<unsigned>(count)) == ZIP_OK;
  };
  return deflateInParallel(file, kCompressionLevel, threads, sink, running, deflated);
}

}  // namespace

// Copies the opened file into the entry open in zFile: 0 on success, -1 when
// the file cannot be read or the plug-in is being released, or
// zipWriteInFileInZip's non-zero result.
int writeFileToZip(zipFile zFile, FILE* file, const std::atomic<bool>& running) {
  std::vector<char> buffer(kCopyBufferBytes);
  int result = 0;
  while (result == 0 && !feof(file)) {
    // A release ends the archive within one piece, whatever the file's size.
    if (!running) return -1;
    size_t count = fread(buffer.data(), 1, buffer.size(), file);
    // A read error would leave the entry short: the archive must not pass for whole.
    if (ferror(file)) result = -1;
    if (result == 0 && count > 0) {
      result = zipWriteInFileInZip(zFile, buffer.data(), static_cast<unsigned>(count));
    }
  }
  return result;
}

bool ssoCustomization::zipLogFile(std::vector<std::string> upLoadFiles, std::string& zipFilePath) {
  // Never the name of an earlier archive: a receiver would replace it.
  bool recorded = true;
  int64_t named = mArchiveNames.next(currentTime64(), recorded);
  if (!recorded) {
    SSO_ERROR(mLogger, "the archive name's seconds could not be recorded, path = %s",
              mArchiveNames.recordPath().c_str());
  }
  char seconds[32] = {0};
  snprintf(seconds, sizeof seconds, "%d", static_cast<int32_t>(named));
  zipFilePath = getAppDataDir() + "log" + kPathSeparator + "TAVILOGFILE_" + seconds + ".zip";
  if (upLoadFiles.empty()) {
    SSO_ERROR(mLogger, "upLoadFiles is NULL");
    return false;
  }
  zipFile zFile = openNewArchive(zipFilePath);
  if (zFile == nullptr) {
    SSO_ERROR(mLogger, "zipOpen faild,zFile = %#x,zipFilePath = %s", handleValue(zFile),
              zipFilePath.c_str());
    remove(zipFilePath.c_str());
    return false;
  }
  bool whole = true;
  int threads = deflateThreads();
  std::vector<std::string> missing;
  for (const std::string& path : upLoadFiles) {
    // Opened without following a link or blocking on a special file; the
    // check is made on the opened file, so nothing can be swapped in after it.
    openedFile opened = openRegularFileForReading(path);
    if (opened.missing) {
      missing.push_back(path);
      continue;
    }
    if (opened.file == nullptr) {
      SSO_ERROR(mLogger, "logfile is not a readable file, skipped = %s (%s)", path.c_str(),
                opened.reason.c_str());
      continue;
    }
    ownedFile entry = std::move(opened.file);
    zip_fileinfo info = entryInfo(opened.modified);
    std::string compressFileName = getFileName(path);
    // zip64 only where the sizes need it, so other archives stay as they were.
    int zip64 = opened.size >= kZip64Threshold ? 1 : 0;
    // Large entries are deflated on several cores; minizip then takes the
    // finished stream as it is (raw) with its CRC and size.
    bool parallel = threads > 1 && opened.size >= kParallelDeflateBytes;
    if (zipOpenNewFileInZip3_64(zFile, compressFileName.c_str(), &info, nullptr, 0, nullptr, 0,
                                nullptr, Z_DEFLATED, kCompressionLevel, parallel ? 1 : 0,
                                -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                zip64) != ZIP_OK) {
      SSO_ERROR(mLogger, "zipOpenNewFileInZip failed,zFile=%#x, compressFileName= %s",
                handleValue(zFile), compressFileName.c_str());
      whole = false;
      break;
    }
    deflatedEntry deflated;
    int written = parallel ? deflateFileToZip(zFile, entry.get(), threads, mRunning, deflated)
                           : writeFileToZip(zFile, entry.get(), mRunning);
    entry.reset();
    if (written != 0) {
      if (!mRunning) {
        SSO_ERROR(mLogger, "archive abandoned: the plug-in is being released, zipFilePath = %s",
                  zipFilePath.c_str());
      } else {
        SSO_ERROR(mLogger, "zipWriteInFileInZip failed,zFile=%#x,fileList[index]=%s",
                  handleValue(zFile), path.c_str());
      }
      zipCloseFileInZip(zFile);
      whole = false;
      break;
    }
    int closed = parallel ? zipCloseFileInZipRaw64(zFile, deflated.size, deflated.crc)
                          : zipCloseFileInZip(zFile);
    if (closed != ZIP_OK) {
      SSO_ERROR(mLogger, "zipCloseFileInZip failed,zFile=%#x,fileList[index]=%s",
                handleValue(zFile), path.c_str());
      whole = false;
      break;
    }
  }
  logMissingFiles(missing);
  if (zipClose(zFile, nullptr) != ZIP_OK) {
    SSO_ERROR(mLogger, "zipClose failed,zipFilePath = %s", zipFilePath.c_str());
    whole = false;
  }
  if (!whole) {
    // A partial archive would reach the receiver as if it were the logs.
    remove(zipFilePath.c_str());
    return false;
  }
  SSO_INFO(mLogger, "file compress succeed");
  return true;
}

void ssoCustomization::logMissingFiles(const std::vector<std::string>& missing) {
  if (missing.empty()) return;
  if (missing.size() == 1) {
    SSO_ERROR(mLogger, "logfile or path inexistence = %s", missing[0].c_str());
    return;
  }
  SSO_ERROR(mLogger, "logfile or path inexistence, %d files, first = %s, last = %s",
            static_cast<int>(missing.size()), missing.front().c_str(), missing.back().c_str());
}

}  // namespace ssoCustomization
}  // namespace vorn
