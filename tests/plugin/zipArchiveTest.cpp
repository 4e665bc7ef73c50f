// zipLogFile's archives, read back with minizip's unzip API.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif
#include <unzip.h>
#include <zip.h>

#include <fstream>

#include "fileSystem.h"
#include "hostProcess.h"
#include "inProcessHost.h"
#include "parallelDeflate.h"
#include "ssoCustomization.h"
#include "tempDataRoot.h"

using namespace vorn::testSupport;

namespace {

struct entry {
  std::string name;
  std::string bytes;
  int method;
  unsigned long compressedSize;
};

// Raw deflate size of the bytes at a compression level, as minizip's deflate stream is made.
unsigned long deflatedSize(const std::string& bytes, int level) {
  z_stream stream{};
  deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  unsigned long size = stream.total_out;
  deflateEnd(&stream);
  return size;
}

std::vector<entry> readArchive(const std::string& path) {
  std::vector<entry> entries;
  unzFile archive = unzOpen(path.c_str());
  EXPECT_NE(archive, nullptr) << path;
  if (archive == nullptr) return entries;
  for (int more = unzGoToFirstFile(archive); more == UNZ_OK; more = unzGoToNextFile(archive)) {
    char name[256];
    unz_file_info info;
    unzGetCurrentFileInfo(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    EXPECT_EQ(info.external_fa, 0u);
    unzOpenCurrentFile(archive);
    std::string bytes;
    char chunk[65536];
    int got;
    while ((got = unzReadCurrentFile(archive, chunk, sizeof chunk)) > 0) bytes.append(chunk, got);
    EXPECT_EQ(unzCloseCurrentFile(archive), UNZ_OK) << "CRC of " << name;
    entries.push_back(
        entry{name, bytes, static_cast<int>(info.compression_method), info.compressed_size});
  }
  unzClose(archive);
  return entries;
}

std::string logText(size_t bytes) {
  std::string text;
  for (size_t i = 0; text.size() < bytes; ++i) {
    text +=
        "2026-12-22 10:00:00.000 [INFO] [deviceMonitor.cpp:120] line " + std::to_string(i) + "\n";
  }
  text.resize(bytes);
  return text;
}

class zipArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    makeDirs(root.logDir());
    plugin = std::make_unique<vorn::ssoCustomization::ssoCustomization>(&host);
  }
  std::string logFile(const std::string& name, const std::string& content) {
    writeFile(root.logDir() + name, content);
    return root.logDir() + name;
  }

  tempDataRoot root;
  inProcessHost host;
  std::unique_ptr<vorn::ssoCustomization::ssoCustomization> plugin;
};

}  // namespace

TEST_F(zipArchiveTest, packsExistingFilesInListOrderUnderTheirNames) {
  std::string big = logText(250000);
  std::vector<std::string> files{logFile("skf.log", "skf\n"), root.logDir() + "20261221_TAVI.log",
                                 logFile("20261222_TAVI.log", big), logFile("empty.log", "")};
  std::string zipFilePath = "old value";
  ASSERT_TRUE(plugin->zipLogFile(files, zipFilePath));
  EXPECT_EQ(zipFilePath.rfind(root.logDir() + "TAVILOGFILE_", 0), 0u) << zipFilePath;
  EXPECT_EQ(zipFilePath.size() - root.logDir().size(), 26u);
  auto entries = readArchive(zipFilePath);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "skf.log");
  EXPECT_EQ(entries[0].bytes, "skf\n");
  EXPECT_EQ(entries[1].name, "20261222_TAVI.log");
  EXPECT_EQ(entries[1].bytes, big);
  EXPECT_EQ(entries[1].method, Z_DEFLATED);
  EXPECT_EQ(entries[1].compressedSize, deflatedSize(big, 4)) << "compression level 4";
  EXPECT_NE(deflatedSize(big, 4), deflatedSize(big, 6));
  EXPECT_EQ(entries[2].name, "empty.log");
  EXPECT_EQ(entries[2].bytes, "");
  EXPECT_EQ(host.countLines("logfile or path inexistence = " + root.logDir() + "20261221_TAVI.log"),
            1u);
  EXPECT_EQ(host.countLines("file compress succeed"), 1u);
}

TEST_F(zipArchiveTest, onlyMissingFilesGiveAValidEmptyArchive) {
  std::string zipFilePath;
  ASSERT_TRUE(plugin->zipLogFile({root.logDir() + "skf.log"}, zipFilePath));
  // minizip's reader refuses archives without entries; this is the format's
  // empty archive: the end-of-central-directory record alone.
  EXPECT_EQ(readFile(zipFilePath), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

TEST_F(zipArchiveTest, emptyListFailsWithThePathSetAndNoFile) {
  std::string zipFilePath;
  EXPECT_FALSE(plugin->zipLogFile({}, zipFilePath));
  EXPECT_EQ(zipFilePath.rfind(root.logDir() + "TAVILOGFILE_", 0), 0u);
  EXPECT_FALSE(std::ifstream(zipFilePath).good());
  EXPECT_EQ(host.countLines("upLoadFiles is NULL"), 1u);
}

TEST_F(zipArchiveTest, anOldArchiveOfTheSameNameIsReplaced) {
  std::string zipFilePath;
  std::vector<std::string> files{logFile("skf.log", "fresh")};
  ASSERT_TRUE(plugin->zipLogFile(files, zipFilePath));
  // Make a stale file under the name the next run (same second or the next) will take.
  std::string first = zipFilePath;
  writeFile(first, "stale, not an archive");
  ASSERT_TRUE(plugin->zipLogFile(files, zipFilePath));
  if (zipFilePath != first) GTEST_SKIP() << "the clock moved on between the two runs";
  auto entries = readArchive(zipFilePath);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].bytes, "fresh");
}

#ifndef _WIN32
TEST_F(zipArchiveTest, largeFilesAreStreamedNotLoaded) {
  std::string path = root.logDir() + "20261222_TAVI.log";
  {
    std::ofstream file(path, std::ios::binary);
    std::string chunk = logText(1 << 20);
    for (int i = 0; i < 120; ++i) file << chunk;
  }
  // A smaller archive first: the threads and blocks of a large entry cost the
  // same whatever its size (more under the sanitizers), and are counted here.
  std::string warmUp = logFile("20261221_TAVI.log", logText(8u << 20));
  std::string zipFilePath;
  ASSERT_TRUE(plugin->zipLogFile({warmUp}, zipFilePath));
  remove(zipFilePath.c_str());
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  ASSERT_TRUE(plugin->zipLogFile({path}, zipFilePath));
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "peak KiB grew with the log size";

  unzFile archive = unzOpen(zipFilePath.c_str());
  ASSERT_NE(archive, nullptr);
  unz_file_info info;
  ASSERT_EQ(unzGoToFirstFile(archive), UNZ_OK);
  unzGetCurrentFileInfo(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0);
  EXPECT_EQ(info.uncompressed_size, 120u << 20);
  unzClose(archive);
}
#endif

namespace {

std::string inflateRaw(const std::string& deflated) {
  z_stream stream{};
  inflateInit2(&stream, -MAX_WBITS);
  std::string out;
  char chunk[65536];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  stream.avail_in = static_cast<uInt>(deflated.size());
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  EXPECT_EQ(result, Z_STREAM_END) << "the stream must end with its final block";
  EXPECT_EQ(stream.avail_in, 0u) << "nothing may follow the final block";
  inflateEnd(&stream);
  return out;
}

FILE* fileHolding(tempDataRoot& root, const std::string& bytes) {
  std::string path = root.path() + "/input";
  writeFile(path, bytes);
  return fopen(path.c_str(), "rb");
}

}  // namespace

TEST(parallelDeflate, blocksMakeOneStreamThatInflatesToTheInputWithItsCrc) {
  const size_t block = vorn::ssoCustomization::kDeflateBlockBytes;
  size_t sizes[] = {0, 1, block - 1, block, block + 1, 3 * block + 7};
  for (int threads : {1, 3}) {
    for (size_t size : sizes) {
      tempDataRoot root;
      std::string input = logText(size);
      FILE* file = fileHolding(root, input);
      std::string deflated;
      vorn::ssoCustomization::deflatedEntry entry;
      std::atomic<bool> running{true};
      int result = vorn::ssoCustomization::deflateInParallel(
          file, 4, threads,
          [&](const void* bytes, size_t count) {
            deflated.append(static_cast<const char*>(bytes), count);
            return true;
          },
          running, entry);
      fclose(file);
      ASSERT_EQ(result, 0) << size << " bytes on " << threads;
      EXPECT_EQ(entry.size, size);
      EXPECT_EQ(entry.crc,
                crc32(0L, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(size)))
          << size << " bytes on " << threads;
      EXPECT_TRUE(inflateRaw(deflated) == input) << size << " bytes on " << threads;
    }
  }
}

TEST(parallelDeflate, aReleaseOrAFailedWriteEndsTheEntryAtTheNextBlock) {
  tempDataRoot root;
  std::string input = logText(40 * vorn::ssoCustomization::kDeflateBlockBytes);
  for (bool byRelease : {true, false}) {
    FILE* file = fileHolding(root, input);
    std::atomic<bool> running{true};
    int pieces = 0;
    vorn::ssoCustomization::deflatedEntry entry;
    int result = vorn::ssoCustomization::deflateInParallel(
        file, 4, 2,
        [&](const void*, size_t) {
          ++pieces;
          if (byRelease) running = false;
          return byRelease;
        },
        running, entry);
    fclose(file);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(pieces, 1) << (byRelease ? "release" : "failed write");
  }
}

#ifndef _WIN32
TEST_F(zipArchiveTest, aLargeEntryDeflatedOnThreadsIsAStandardEntryOfTheUsualSize) {
  std::string big = logText(9 << 20);
  std::vector<std::string> files{logFile("skf.log", "skf\n"), logFile("20261222_TAVI.log", big)};
  std::string zipFilePath;
  ASSERT_TRUE(plugin->zipLogFile(files, zipFilePath));
  auto entries = readArchive(zipFilePath);  // checks each entry's CRC
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[1].bytes == big);
  // Priming each block with the data before it keeps the ratio of one stream.
  EXPECT_LT(entries[1].compressedSize, deflatedSize(big, 4) * 102 / 100);
  commandResult tested = runCommand({"/usr/bin/unzip", "-tq", zipFilePath});
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
  commandResult python = runCommand(
      {"/usr/bin/python3", "-c",
       "import sys,zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)",
       zipFilePath});
  EXPECT_EQ(python.status, 0) << python.out << python.err;
}
#endif

TEST_F(zipArchiveTest, aPathThatIsNotAReadableFileIsSkippedWithALine) {
  makeDirs(root.logDir() + "skf.log");  // a directory in the log's place
  std::vector<std::string> files{root.logDir() + "skf.log", logFile("20261222_TAVI.log", "dated")};
  std::string zipFilePath;
  ASSERT_TRUE(plugin->zipLogFile(files, zipFilePath));
  auto entries = readArchive(zipFilePath);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "20261222_TAVI.log");
  EXPECT_EQ(
      host.countLines("logfile is not a readable file, skipped = " + root.logDir() + "skf.log"),
      1u);
}

TEST_F(zipArchiveTest, archivesWithoutLargeFilesAreTheClassicFormatByteForByte) {
  std::vector<std::string> files{logFile("skf.log", logText(5000)),
                                 logFile("20261222_TAVI.log", logText(300000))};
  std::string zipFilePath;
  ASSERT_TRUE(plugin->zipLogFile(files, zipFilePath));
  std::string reference = root.path() + "/reference.zip";
  zipFile zFile = zipOpen(reference.c_str(), APPEND_STATUS_CREATE);
  for (const std::string& path : files) {
    zip_fileinfo info = {};
    std::string bytes = readFile(path);
    zipOpenNewFileInZip(zFile, vorn::getFileName(path).c_str(), &info, nullptr, 0, nullptr, 0,
                        nullptr, Z_DEFLATED, 4);
    zipWriteInFileInZip(zFile, bytes.data(), static_cast<unsigned>(bytes.size()));
    zipCloseFileInZip(zFile);
  }
  zipClose(zFile, nullptr);
  EXPECT_EQ(readFile(zipFilePath), readFile(reference));
}

#ifndef _WIN32
TEST_F(zipArchiveTest, archiveIsReadableByItsOwnerOnly) {
  std::string zipFilePath;
  ASSERT_TRUE(plugin->zipLogFile({logFile("skf.log", "x")}, zipFilePath));
  struct stat info {};
  ASSERT_EQ(stat(zipFilePath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(zipArchiveTest, aFullDiskFailsTheArchiveAndLeavesNoFile) {
  std::string noise(1 << 20, '\0');
  uint32_t state = 12345;
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  std::string log = logFile("skf.log", noise);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 256 * 1024;  // writes past this fail with EFBIG, as on a full disk
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string zipFilePath;
  bool made = plugin->zipLogFile({log}, zipFilePath);
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(made);
  EXPECT_TRUE(archivesIn(root.logDir()).empty());
}

#ifndef SSO_SANITIZED_BUILD
// Plain build only: deflating 4.2 GiB takes seconds here and minutes instrumented.
TEST_F(zipArchiveTest, aFileOf4GiBOrMoreIsWrittenWithZip64) {
  std::string path = root.logDir() + "skf.log";
  {
    std::ofstream file(path, std::ios::binary);
    file << "head\n";
  }
  ASSERT_EQ(truncate(path.c_str(), (4LL << 30) + (200LL << 20)), 0);  // sparse: zeros
  std::string zipFilePath;
  ASSERT_TRUE(plugin->zipLogFile({path}, zipFilePath));
  commandResult tested = runCommand({"/usr/bin/unzip", "-tq", zipFilePath});
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
  remove(zipFilePath.c_str());
}
#endif
#endif
