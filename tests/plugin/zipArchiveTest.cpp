// zipLogFile's archives, read back with minizip's unzip API.
#include <gtest/gtest.h>

#include <sys/stat.h>

#ifdef __linux__
#include <sched.h>
#endif

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#include <utime.h>

#include <csignal>
#endif
#include <unzip.h>
#include <zip.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "archiveNames.h"
#include "fileSystem.h"
#include "hostProcess.h"
#include "inProcessHost.h"
#include "parallelDeflate.h"
#include "ssoCustomization.h"
#include "tempDataRoot.h"
#include "timeUtil.h"

using namespace vorn::testSupport;
using vorn::getFileName;

namespace {

// One entry as read back: bytes holds the inflated content, while method and compressedSize come
// from the archive's own file info, so tests can check both the data and how it was stored.
struct entry {
  std::string name;
  std::string bytes;
  int method;
  unsigned long compressedSize;
};

// Raw deflate size of the bytes at a compression level, as minizip's deflate stream is made.
unsigned long deflatedSize(const std::string& bytes, int level) {
  // Negative window bits ask zlib for raw deflate without a header or trailer, the form a zip
  // entry holds, so total_out can be compared directly with an entry's compressed size.
  z_stream stream{};
  deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The bound is asked for after deflateInit2 because it depends on the stream's settings. A
  // buffer that large lets the single Z_FINISH call below complete the stream.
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

// Walks the entries in directory order and inflates each one in full. An archive that can't be
// opened records a failure and gives an empty list, so callers assert the size before they index
// into it.
std::vector<entry> readArchive(const std::string& path) {
  std::vector<entry> entries;
  unzFile archive = unzOpen(path.c_str());
  EXPECT_NE(archive, nullptr) << path;
  if (archive == nullptr) return entries;
  for (int more = unzGoToFirstFile(archive); more == UNZ_OK; more = unzGoToNextFile(archive)) {
    // minizip adds the terminating zero only if the name is shorter than this buffer, which holds
    // for the short names used here.
    char name[256];
    unz_file_info info;
    unzGetCurrentFileInfo(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    EXPECT_EQ(info.external_fa, 0u);
    unzOpenCurrentFile(archive);
    std::string bytes;
    char chunk[65536];
    int got;
    while ((got = unzReadCurrentFile(archive, chunk, sizeof chunk)) > 0) bytes.append(chunk, got);
    // minizip reports a CRC mismatch at this close, and only once the entry has been read to its
    // end, which is why the loop above drains it first.
    EXPECT_EQ(unzCloseCurrentFile(archive), UNZ_OK) << "CRC of " << name;
    entries.push_back(
        entry{name, bytes, static_cast<int>(info.compression_method), info.compressed_size});
  }
  unzClose(archive);
  return entries;
}

// The seconds in an archive's name "TAVILOGFILE_<seconds>.zip".
int64_t archiveSeconds(const std::string& zipFilePath) {
  // The 12 characters of "TAVILOGFILE_" are skipped, and 16 is those 12 plus the 4 of ".zip". A
  // 26-character name thus leaves 10 digits. Without digits there, stoll throws and the test
  // fails.
  std::string name = getFileName(zipFilePath);
  return std::stoll(name.substr(12, name.size() - 16));
}

// Gives exactly the asked number of bytes, cutting the last line short where needed; 0 gives an
// empty string. The line numbers make the text vary, yet the same size gives the same bytes on
// each call, so results can be compared.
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
  // The name is appended with no separator, so this relies on logDir() ending in one. An existing
  // log directory is needed too, which SetUp makes first.
  std::string logFile(const std::string& name, const std::string& content) {
    writeFile(root.logDir() + name, content);
    return root.logDir() + name;
  }

  // Members are destroyed in reverse order, so the plug-in goes first, while the host it was given
  // a pointer to and the data root still exist. Keep plugin declared last.
  tempDataRoot root;
  inProcessHost host;
  std::unique_ptr<vorn::ssoCustomization::ssoCustomization> plugin;
};

}  // namespace

TEST_F(zipArchiveTest, packsExistingFilesInListOrderUnderTheirNames) {
  // The list mixes a tiny file, a missing one, a large one and an empty one: the missing file must
  // be passed over without failing the archive, and the empty one must still get its entry.
  std::string big = logText(250000);
  std::vector<std::string> files{logFile("skf.log", "skf\n"), root.logDir() + "20261221_TAVI.log",
                                 logFile("20261222_TAVI.log", big), logFile("empty.log", "")};
  // Starting from a non-empty value shows that the path is replaced, not appended to.
  std::string zipFilePath = "old value";
  ASSERT_TRUE(plugin->zipLogFile(files, zipFilePath));
  EXPECT_EQ(zipFilePath.rfind(root.logDir() + "TAVILOGFILE_", 0), 0u) << zipFilePath;
  // 12 characters of prefix, 10 digits of seconds and 4 of ".zip" make 26.
  EXPECT_EQ(zipFilePath.size() - root.logDir().size(), 26u);
  auto entries = readArchive(zipFilePath);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "skf.log");
  EXPECT_EQ(entries[0].bytes, "skf\n");
  EXPECT_EQ(entries[1].name, "20261222_TAVI.log");
  EXPECT_EQ(entries[1].bytes, big);
  EXPECT_EQ(entries[1].method, Z_DEFLATED);
  EXPECT_EQ(entries[1].compressedSize, deflatedSize(big, 4)) << "compression level 4";
  // Guards the check above: if levels 4 and 6 gave the same size for this text, matching the size
  // would not show which level was used.
  EXPECT_NE(deflatedSize(big, 4), deflatedSize(big, 6));
  EXPECT_EQ(entries[2].name, "empty.log");
  EXPECT_EQ(entries[2].bytes, "");
  EXPECT_EQ(host.countLines("logfile or path inexistence = " + root.logDir() + "20261221_TAVI.log"),
            1u);
  EXPECT_EQ(host.countLines("file compress succeed"), 1u);
}

TEST_F(zipArchiveTest, onlyMissingFilesGiveAValidEmptyArchive) {
  std::string zipFilePath;
  // The expected content is 22 bytes: the 4-byte signature and 18 zeros, which are the record's
  // counts, sizes, offset and comment length.
  ASSERT_TRUE(plugin->zipLogFile({root.logDir() + "skf.log"}, zipFilePath));
  // minizip's reader refuses archives without entries; this is the format's
  // empty archive: the end-of-central-directory record alone.
  EXPECT_EQ(readFile(zipFilePath), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

#ifndef _WIN32
// Extracted logs keep their times: each entry carries its file's last write
// as a DOS date (local time, even seconds; before 1980 as 1980-01-01), as
// unzip and Python's zipfile read it.
TEST_F(zipArchiveTest, entriesAreDatedAsTheirFiles) {
  // A failed ASSERT inside this lambda returns from the lambda alone; the test records the failure
  // and goes on.
  auto setLocalTime = [](const std::string& path, int year, int month, int day, int hour,
                         int minute, int second) {
    struct tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // -1 lets mktime work out whether daylight saving applies on that date; a fixed 0 could shift
    // the file's time by an hour in some zones.
    local.tm_isdst = -1;
    utimbuf times{mktime(&local), mktime(&local)};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
  };
  std::vector<std::string> files{logFile("skf.log", "a"), logFile("20240314_TAVI.log", "b"),
                                 logFile("20240315_TAVI.log", "c")};
  // DOS times count seconds in twos, so 57 is stored as 28 and reads back as 56; likewise the 59
  // below becomes 58.
  setLocalTime(files[0], 2024, 3, 15, 12, 34, 57);
  // This lies before 1980, the first year a DOS date can express, so the expected value is the
  // earliest date and not a wrapped year.
  setLocalTime(files[1], 1979, 6, 1, 8, 0, 0);
  setLocalTime(files[2], 2099, 12, 31, 23, 59, 59);
  std::string zipFilePath;
  ASSERT_TRUE(plugin->zipLogFile(files, zipFilePath));
  commandResult python =
      runCommand({"/usr/bin/python3", "-c",
                  "import sys,zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): "
                  "print(i.filename, '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time)",
                  zipFilePath});
  EXPECT_EQ(python.out,
            "skf.log 2024-03-15 12:34:56\n20240314_TAVI.log 1980-01-01 00:00:00\n"
            "20240315_TAVI.log 2099-12-31 23:59:58\n")
      << python.err;
  // A second, independent reader. Its listing shows minutes only, so the rounding of seconds is
  // checked through Python alone.
  commandResult listed = runCommand({"/usr/bin/unzip", "-l", zipFilePath});
  EXPECT_NE(listed.out.find("2024-03-15 12:34   skf.log"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("1980-01-01 00:00   20240314_TAVI.log"), std::string::npos);
  EXPECT_NE(listed.out.find("2099-12-31 23:59   20240315_TAVI.log"), std::string::npos);
}
#endif

TEST_F(zipArchiveTest, emptyListFailsWithThePathSetAndNoFile) {
  std::string zipFilePath;
  EXPECT_FALSE(plugin->zipLogFile({}, zipFilePath));
  // The path is filled in even though the call fails, so a caller can't take a non-empty path as a
  // sign that an archive exists.
  EXPECT_EQ(zipFilePath.rfind(root.logDir() + "TAVILOGFILE_", 0), 0u);
  EXPECT_FALSE(std::ifstream(zipFilePath).good());
  EXPECT_EQ(host.countLines("upLoadFiles is NULL"), 1u);
}

TEST_F(zipArchiveTest, anOldArchiveOfTheSameNameIsReplaced) {
  std::string zipFilePath;
  std::vector<std::string> files{logFile("skf.log", "fresh")};
  ASSERT_TRUE(plugin->zipLogFile(files, zipFilePath));
  // A stale file under the name the next run takes (the next second, unless
  // the clock has moved past it).
  std::string next =
      root.logDir() + "TAVILOGFILE_" + std::to_string(archiveSeconds(zipFilePath) + 1) + ".zip";
  // The content is no archive at all, so the run below can give a readable one only by replacing
  // the file, not by appending to it.
  writeFile(next, "stale, not an archive");
  ASSERT_TRUE(plugin->zipLogFile(files, zipFilePath));
  // The guess holds if the second run still falls on the first name's second or the one after. A
  // later clock gives another name, and then nothing about replacing was tested, hence a skip and
  // not a pass.
  if (zipFilePath != next) GTEST_SKIP() << "the clock moved on between the two runs";
  auto entries = readArchive(zipFilePath);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].bytes, "fresh");
}

// A receiver stores archives by name: two archives of this installation never
// share one, within a second, after a restart, or with the clock set back.
TEST_F(zipArchiveTest, noTwoArchivesEverShareAName) {
  std::vector<std::string> files{logFile("skf.log", "x")};
  std::set<std::string> names;
  std::string zipFilePath;
  // Five runs normally fit within one second, so the names can't come from the clock alone; each
  // has to move past the one before.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(plugin->zipLogFile(files, zipFilePath));
    // insert gives false in second when the name is already in the set, which is how a repeat
    // shows up.
    EXPECT_TRUE(names.insert(getFileName(zipFilePath)).second) << zipFilePath;
    EXPECT_EQ(getFileName(zipFilePath).size(), 26u);
  }
  int64_t last = archiveSeconds(zipFilePath);
  // Five archives take at most five seconds ahead of the clock.
  EXPECT_LE(last, vorn::currentTime64() + 5);
  // Without this reset the new plug-in would be built before the assignment destroyed the old one,
  // and the two would overlap instead of following each other as in a restart.
  plugin.reset();
  plugin = std::make_unique<vorn::ssoCustomization::ssoCustomization>(&host);
  ASSERT_TRUE(plugin->zipLogFile(files, zipFilePath));
  EXPECT_GT(archiveSeconds(zipFilePath), last) << "after a restart";
  // A clock set back an hour: the names go on from the last one.
  vorn::ssoCustomization::tArchiveNames names2;
  // This opens the same record the plug-in keeps, so the last name it gave out is the starting
  // point here.
  names2.open(root.configDir() + "SSOlastArchive");
  bool recorded = false;
  // The time passed in is an hour behind, so the result must come from the record: if the last
  // archive was named 1800000000, the next is 1800000001 whatever the clock says.
  EXPECT_EQ(names2.next(vorn::currentTime64() - 3600, recorded), archiveSeconds(zipFilePath) + 1);
  EXPECT_TRUE(recorded);
}

#ifndef _WIN32
// A record that is no small regular file holding a number (a FIFO no one
// writes, a planted link, a huge file, garbage) never blocks the plug-in nor
// is followed: names start from the clock, go on without a repeat, and the
// record is replaced, the link's target left as it was.
TEST_F(zipArchiveTest, anOddArchiveRecordNeitherBlocksNorIsFollowed) {
  const std::string record = root.configDir() + "SSOlastArchive";
  const std::string target = root.path() + "/linkTarget";
  // Each case keeps its setup as a function, run only when its turn comes, since all of them
  // create the same path and need it cleared first.
  struct oddRecord {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(record.c_str(), 0600), 0); }},
      {"a link",
       [&] {
         // The number is a valid record in itself. If the link were followed, names would go on
         // from 2000000001 instead of the clock, as long as the clock is still below that.
         writeFile(target, "2000000000");
         ASSERT_EQ(symlink(target.c_str(), record.c_str()), 0);
       }},
      {"huge", [&] { writeFile(record, std::string(17u << 20, '7')); }},
      {"garbage", [&] { writeFile(record, "12ab\n\x01"); }},
      {"past 32 bits", [&] { writeFile(record, "4294967296"); }},
  };
  for (const oddRecord& odd : cases) {
    // This removes a link itself and not its target, and does nothing when the path doesn't exist.
    std::filesystem::remove(record);
    odd.make();
    vorn::ssoCustomization::tArchiveNames names;
    names.open(record);
    // The time is read once and passed to both calls, so the exact values expected below don't
    // depend on the clock ticking in between.
    int64_t now = vorn::currentTime64();
    bool recorded = false;
    int64_t first = names.next(now, recorded);
    EXPECT_EQ(first, now) << odd.what;
    EXPECT_TRUE(recorded) << odd.what;
    // The same time asked for twice gives now and then now + 1, so numbering works in memory even
    // though the record was unusable at the start.
    EXPECT_EQ(names.next(now, recorded), now + 1) << odd.what;
    struct stat status {};
    // lstat looks at the path itself. stat would follow a link left in place and report the
    // regular file behind it, hiding the very case tested.
    ASSERT_EQ(lstat(record.c_str(), &status), 0) << odd.what;
    EXPECT_TRUE(S_ISREG(status.st_mode)) << odd.what;
    // The record holds the last number given out, not the next one to give.
    EXPECT_EQ(readTextFile(record), std::to_string(now + 1)) << odd.what;
  }
  EXPECT_EQ(readTextFile(target), "2000000000");
}

TEST_F(zipArchiveTest, largeFilesAreStreamedNotLoaded) {
  std::string path = root.logDir() + "20261222_TAVI.log";
  {
    std::ofstream file(path, std::ios::binary);
    // The file is written from a 1 MiB piece repeated 120 times, so the test itself doesn't raise
    // the peak memory by the size of the log.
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
  // ru_maxrss is a high-water mark that doesn't fall, so the difference is only what the second
  // run added to the peak. Loading the 120 MiB log whole would far exceed the 16 MiB (16 * 1024
  // KiB) allowed.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "peak KiB grew with the log size";

  unzFile archive = unzOpen(zipFilePath.c_str());
  ASSERT_NE(archive, nullptr);
  unz_file_info info;
  ASSERT_EQ(unzGoToFirstFile(archive), UNZ_OK);
  unzGetCurrentFileInfo(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0);
  // The archive must still cover the whole log: 120 MiB is 125829120 bytes.
  EXPECT_EQ(info.uncompressed_size, 120u << 20);
  unzClose(archive);
}
#endif

namespace {

// Inflates a raw deflate stream chunk by chunk. A stream cut short ends the loop with Z_BUF_ERROR
// once the input runs out, so it fails the check on Z_STREAM_END instead of looping forever.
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

// The caller closes the returned file. Each call with the same root rewrites the same path, so
// close one before asking for the next.
FILE* fileHolding(tempDataRoot& root, const std::string& bytes) {
  std::string path = root.path() + "/input";
  writeFile(path, bytes);
  return fopen(path.c_str(), "rb");
}

}  // namespace

TEST(parallelDeflate, blocksMakeOneStreamThatInflatesToTheInputWithItsCrc) {
  const size_t block = vorn::ssoCustomization::kDeflateBlockBytes;
  // The sizes sit around the block boundary: nothing, one byte, one short of a block, an exact
  // block, one over, and three blocks with a 7-byte tail. Even the empty input must give a stream
  // with a final block.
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
      // Compared with == inside EXPECT_TRUE so that a failure doesn't print several blocks of
      // text.
      EXPECT_TRUE(inflateRaw(deflated) == input) << size << " bytes on " << threads;
    }
  }
}

TEST(parallelDeflate, aReleaseOrAFailedWriteEndsTheEntryAtTheNextBlock) {
  tempDataRoot root;
  // Forty blocks leave plenty of work after the first one, so stopping early can be told from
  // simply reaching the end.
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
          // The two ways to stop are kept apart: a release clears running but reports the write as
          // good, while a failed write returns false and leaves running set.
          if (byRelease) running = false;
          return byRelease;
        },
        running, entry);
    fclose(file);
    EXPECT_EQ(result, -1);
    // One call means that nothing more was written after the stop, though two workers may already
    // have had later blocks in hand.
    EXPECT_EQ(pieces, 1) << (byRelease ? "release" : "failed write");
  }
}

#ifndef _WIN32
#ifdef __linux__
TEST(parallelDeflate, theWorkersAreTheProcessorsThisProcessMayRunOn) {
  // Narrowed as taskset does, on this thread (a thread the upload starts inherits it).
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int count = CPU_COUNT(&allowed);
  std::vector<int> processors;
  // Takes up to three processors from those already allowed, as setting one outside that set could
  // fail, for instance in a container. With fewer available, the loop below runs fewer rounds.
  for (int cpu = 0; cpu < CPU_SETSIZE && processors.size() < 3; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) processors.push_back(cpu);
  }
  for (size_t narrowed = 1; narrowed <= processors.size(); ++narrowed) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t i = 0; i < narrowed; ++i) CPU_SET(processors[i], &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(vorn::ssoCustomization::deflateThreads(), static_cast<int>(narrowed));
  }
  // The full set is put back before the last check, and so that tests run later on this thread
  // aren't confined to a few processors.
  ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  // The count is capped at 8: with 4 processors allowed it is 4, with 16 it is 8.
  EXPECT_EQ(vorn::ssoCustomization::deflateThreads(), std::min(count, 8));
}
#endif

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
  // testzip returns None when each entry reads back with a matching CRC, so the script exits with
  // 0 only for an intact archive.
  commandResult python = runCommand(
      {"/usr/bin/python3", "-c",
       "import sys,zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)",
       zipFilePath});
  EXPECT_EQ(python.status, 0) << python.out << python.err;
}
#endif

TEST_F(zipArchiveTest, aPathThatIsNotAReadableFileIsSkippedWithALine) {
  makeDirs(root.logDir() + "skf.log");  // a directory in the log's place
  // The directory comes first in the list, so the entry expected below also shows that packing
  // goes on after a skip.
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
  // The reference is built with plain minizip calls, taking the same files in the same order; a
  // different order, level or date would change the bytes.
  zipFile zFile = zipOpen(reference.c_str(), APPEND_STATUS_CREATE);
  for (const std::string& path : files) {
    // Each entry is dated as its file (minizip's DOS date of the local time).
    struct stat status {};
    stat(path.c_str(), &status);
    struct tm local = vorn::localCalendar(status.st_mtime);
    zip_fileinfo info = {};
    info.tmz_date.tm_sec = local.tm_sec;
    info.tmz_date.tm_min = local.tm_min;
    info.tmz_date.tm_hour = local.tm_hour;
    info.tmz_date.tm_mday = local.tm_mday;
    // minizip counts months from 0 as struct tm does, and accepts years counted from 1900, so both
    // fields are passed on without adjustment.
    info.tmz_date.tm_mon = local.tm_mon;
    info.tmz_date.tm_year = local.tm_year;
    std::string bytes = readFile(path);
    zipOpenNewFileInZip(zFile, vorn::getFileName(path).c_str(), &info, nullptr, 0, nullptr, 0,
                        nullptr, Z_DEFLATED, 4);
    zipWriteInFileInZip(zFile, bytes.data(), static_cast<unsigned>(bytes.size()));
    zipCloseFileInZip(zFile);
  }
  zipClose(zFile, nullptr);
  // Comparing whole files covers the headers and the central directory as well as the compressed
  // data.
  EXPECT_EQ(readFile(zipFilePath), readFile(reference));
}

#ifndef _WIN32
TEST_F(zipArchiveTest, archiveIsReadableByItsOwnerOnly) {
  std::string zipFilePath;
  ASSERT_TRUE(plugin->zipLogFile({logFile("skf.log", "x")}, zipFilePath));
  struct stat info {};
  ASSERT_EQ(stat(zipFilePath.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(zipArchiveTest, aFullDiskFailsTheArchiveAndLeavesNoFile) {
  // Pseudo-random bytes hardly compress, so the archive of this 1 MiB log has to run past the 256
  // KiB limit set below. The fixed seed gives the same bytes on each run.
  std::string noise(1 << 20, '\0');
  uint32_t state = 12345;
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  // Written before the limit is lowered, because the log is itself larger than the limit.
  std::string log = logFile("skf.log", noise);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that the code
  // under test can handle.
  signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered; the hard limit stays as it was, so the saved value can be
  // restored without privileges.
  small.rlim_cur = 256 * 1024;  // writes past this fail with EFBIG, as on a full disk
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string zipFilePath;
  // The result is kept until the limit is restored, so the checks and later tests run without it.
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
  // Extends the file to 4504682496 bytes, past the 4294967295 a classic zip size field can hold,
  // while "head" stays at its start.
  ASSERT_EQ(truncate(path.c_str(), (4LL << 30) + (200LL << 20)), 0);  // sparse: zeros
  std::string zipFilePath;
  ASSERT_TRUE(plugin->zipLogFile({path}, zipFilePath));
  commandResult tested = runCommand({"/usr/bin/unzip", "-tq", zipFilePath});
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
  remove(zipFilePath.c_str());
}
#endif
#endif
