// The archive: zipLogFile against zip -4 -j, zlib alone and pigz on the same
// logs, and its peak memory for a small and a large log.
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "benchLogs.h"
#include "ownedFile.h"
#include "parallelDeflate.h"
#include "rows.h"
#include "ssoCustomization.h"

namespace vorn {
namespace bench {

using namespace testSupport;

// Run as a child process, so the time and peak memory runChild reports cover this one archive. The
// exit code tells whether it was made.
int archiveChild(const std::vector<std::string>& files) {
  vorn::ssoCustomization::ssoCustomization plugin(nullptr);
  std::string zipFilePath;
  bool made = plugin.zipLogFile(files, zipFilePath);
  printf("%s\n", zipFilePath.c_str());
  return made ? 0 : 1;
}

// zlib alone at the archive's level, one thread: what the cores add is the rest.
int zlibChild(const std::vector<std::string>& files) {
  std::vector<unsigned char> in(1 << 20), out(1 << 20);
  for (const std::string& path : files) {
    ownedFile opened(fopen(path.c_str(), "rb"));
    // A file that cannot be opened ends the child with 1, leaving later files unread.
    if (opened == nullptr) return 1;
    FILE* file = opened.get();
    z_stream stream{};
    // Negative window bits give raw deflate without zlib's header and checksum, the form a zip
    // entry holds.
    deflateInit2(&stream, 4, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    int flush = Z_NO_FLUSH;
    do {
      stream.avail_in = static_cast<uInt>(fread(in.data(), 1, in.size(), file));
      stream.next_in = in.data();
      // The end shows only once a read comes up short. A file of exactly 2 MiB takes three passes,
      // the last with no input and Z_FINISH.
      flush = feof(file) ? Z_FINISH : Z_NO_FLUSH;
      do {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        // A full output buffer may mean more is pending, so deflate runs again until it leaves
        // room. The output is overwritten each time, as only the time matters.
        deflate(&stream, flush);
      } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
  }
  return 0;
}

// zipLogFile at 2, 4 and 8 cores (as many as the process may use), under that
// affinity, against tar | pigz -p N of the same files; zip and zlib alone beside.
void benchArchive(const sizes& size, std::vector<std::string>& table) {
  tempDataRoot root;
  std::string logs = root.logDir();
  makeLogs(logs, size.archiveMiB);
  std::vector<std::string> files{logs + "skf.log", logs + "20261222_TAVI.log"};
  std::vector<int> cpus = allowedCpus();
  char row[768];
  for (size_t cores : {2, 4, 8}) {
    // With 4 allowed CPUs, the 2 and 4 core rows are made and the 8 core row is left out.
    if (cores > cpus.size()) continue;
    // Lives to the end of the pass, so the thread count and the children below all see the
    // narrowed affinity.
    pinnedTo pinned(cpus, cores);
    int threads = vorn::ssoCustomization::deflateThreads();
    // sh -c takes the argument after the script as $0, so the log directory reaches tar without
    // being quoted into the script.
    std::string pigz = "tar -cf - -C \"$0\" skf.log 20261222_TAVI.log | pigz -4 -p " +
                       std::to_string(cores) + " > /dev/null";
    std::vector<double> ours, zip, zlib, pigzRuns;
    long ourSize = 0, zipSize = 0;
    // The four tools take turns within a run, so a slow spell of the machine does not fall on one
    // of them alone.
    for (int run = 0; run < size.runs; ++run) {
      ours.push_back(runChild({self, "child-archive", files[0], files[1]}).seconds);
      std::string archive = newestArchive(logs);
      ourSize = fileSize(archive);
      // Removed so that the next search for the newest archive can only find the next run's.
      remove(archive.c_str());
      std::string zipPath = root.path() + "/reference.zip";
      zip.push_back(runChild({"zip", "-4", "-j", "-q", zipPath, files[0], files[1]}).seconds);
      zipSize = fileSize(zipPath);
      // zip updates an archive that already exists, so a leftover would change what the next run
      // does.
      remove(zipPath.c_str());
      zlib.push_back(runChild({self, "child-zlib", files[0], files[1]}).seconds);
      pigzRuns.push_back(runChild({"sh", "-c", pigz, logs}).seconds);
    }
    double mib = size.archiveMiB + 0.25;
    double toPigz = median(ours) / median(pigzRuns);
    snprintf(
        row, sizeof row,
        "| archive %.0f MiB, %zu cores (affinity), %d deflate threads | zipLogFile %.3f s, %ld "
        "bytes | tar \\| pigz -4 -p %zu %.3f s; zip -4 -j %.3f s (%ld bytes), zlib level 4 "
        "%.3f s | %.2fx pigz (%.2fx zip, %.2fx zlib) | ≤ 1.0x pigz: %s |",
        mib, cores, threads, median(ours), ourSize, cores, median(pigzRuns), median(zip), zipSize,
        median(zlib), toPigz, median(ours) / median(zip), median(ours) / median(zlib),
        verdict(toPigz <= 1.0));
    table.push_back(row);
  }

  long peak[2];
  int sizesMiB[2] = {size.smallMiB, size.largeMiB};
  for (int i = 0; i < 2; ++i) {
    // A fresh root for each size, so the small logs are gone before the large ones are made.
    tempDataRoot other;
    makeLogs(other.logDir(), sizesMiB[i]);
    peak[i] = runChild({self, "child-archive", other.logDir() + "skf.log",
                        other.logDir() + "20261222_TAVI.log"})
                  .peakKiB;
  }
  // Peaks are in KiB: 30720 and 32768 give +2.0 MiB, within the goal. A negative growth passes
  // too.
  double grew = (peak[1] - peak[0]) / 1024.0;
  snprintf(row, sizeof row,
           "| archive peak memory | %d MiB of logs: %.1f MiB | %d MiB of logs: %.1f MiB | %+.1f "
           "MiB | within 4 MiB: %s |",
           size.smallMiB, peak[0] / 1024.0, size.largeMiB, peak[1] / 1024.0, grew,
           verdict(grew <= 4));
  table.push_back(row);
}

}  // namespace bench
}  // namespace vorn
