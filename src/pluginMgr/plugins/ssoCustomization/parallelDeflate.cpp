#include "parallelDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usableCores.h"
#include "tThread.h"

namespace vorn {
namespace ssoCustomization {

namespace {

constexpr size_t kDictionaryBytes = 32 * 1024;
constexpr int kMaxThreads = 8;

// One block on its way: read, waiting for a worker, deflated, written.
struct block {
  enum class state { empty, read, deflating, deflated };
  state stage = state::empty;
  std::vector<unsigned char> input;
  size_t inputBytes = 0;
  std::vector<unsigned char> dictionary;  // the 32 KiB before this block
  size_t dictionaryBytes = 0;
  bool last = false;
  std::vector<unsigned char> output;
  size_t outputBytes = 0;
  uint32_t crc = 0;
  bool failed = false;
};

class deflatePipeline {
 public:
  deflatePipeline(int level, int threads)
      : mLevel(level), mSlots(static_cast<size_t>(threads) * 2) {
    for (auto& slot : mSlots) {
      slot.input.resize(kDeflateBlockBytes);
      slot.dictionary.resize(kDictionaryBytes);
    }
    for (int i = 0; i < threads; ++i) {
      mWorkers.push_back(std::make_unique<tThread>(tThreadParam{"zipDeflate", this}));
      mWorkers.back()->start(&deflatePipeline::workerEntry);
      // A thread the system would not make has no id: nobody would take its blocks.
      if (mWorkers.back()->threadId() != 0) ++mStarted;
    }
  }

  ~deflatePipeline() {
    {
      std::lock_guard<std::mutex> hold(mLock);
      mStopping = true;
    }
    mWork.notify_all();
    for (auto& worker : mWorkers) worker->join();
  }

  int run(FILE* file, const deflateSink& sink, const std::atomic<bool>& running,
          deflatedEntry& entry) {
    // Without a single worker the blocks would wait for good: the entry fails instead.
    if (mStarted == 0) return -1;
    uint64_t readIndex = 0, writeIndex = 0;
    bool endOfFile = false;
    std::vector<unsigned char> previousTail(kDictionaryBytes);
    size_t previousTailBytes = 0;
    // A one-byte look-ahead tells whether a block is the last one.
    int pending = fgetc(file);
    if (pending == EOF && ferror(file)) return -1;
    endOfFile = pending == EOF;
    if (endOfFile) return writeEmptyStream(sink, entry);
    while (writeIndex < readIndex || !endOfFile) {
      if (!running) return -1;
      // Fill every free slot ahead of the writer.
      while (!endOfFile && readIndex - writeIndex < mSlots.size()) {
        block& slot = mSlots[readIndex % mSlots.size()];
        slot.input[0] = static_cast<unsigned char>(pending);
        size_t count = 1 + fread(slot.input.data() + 1, 1, kDeflateBlockBytes - 1, file);
        if (ferror(file)) return -1;
        pending = fgetc(file);
        if (pending == EOF && ferror(file)) return -1;
        endOfFile = pending == EOF;
        slot.inputBytes = count;
        slot.last = endOfFile;
        slot.dictionaryBytes = previousTailBytes;
        std::copy_n(previousTail.begin(), previousTailBytes, slot.dictionary.begin());
        previousTailBytes = std::min(count, kDictionaryBytes);
        std::copy_n(slot.input.begin() + static_cast<long>(count - previousTailBytes),
                    previousTailBytes, previousTail.begin());
        entry.size += count;
        {
          std::lock_guard<std::mutex> hold(mLock);
          slot.stage = block::state::read;
        }
        mWork.notify_one();
        ++readIndex;
      }
      // Write the oldest block once it is deflated.
      block& oldest = mSlots[writeIndex % mSlots.size()];
      {
        std::unique_lock<std::mutex> hold(mLock);
        mDone.wait(hold, [&] { return oldest.stage == block::state::deflated; });
      }
      if (oldest.failed || !sink(oldest.output.data(), oldest.outputBytes)) return -1;
      entry.crc = writeIndex == 0
                      ? oldest.crc
                      : static_cast<uint32_t>(crc32_combine(
                            entry.crc, oldest.crc, static_cast<z_off_t>(oldest.inputBytes)));
      {
        std::lock_guard<std::mutex> hold(mLock);
        oldest.stage = block::state::empty;
      }
      ++writeIndex;
    }
    return 0;
  }

 private:
  static unsigned __stdcall workerEntry(void* thread) {
    static_cast<deflatePipeline*>(static_cast<tThread*>(thread)->param())->work();
    return 0;
  }

  void work() {
    z_stream stream{};
    // Without a stream of its own the worker still takes blocks, failing each,
    // so the writer never waits for a block nobody deflates.
    bool usable =
        deflateInit2(&stream, mLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    for (;;) {
      block* taken = nullptr;
      {
        std::unique_lock<std::mutex> hold(mLock);
        mWork.wait(hold, [&] { return mStopping || nextRead() != nullptr; });
        if (mStopping) break;
        taken = nextRead();
        taken->stage = block::state::deflating;
      }
      taken->failed = !usable || !deflateBlock(stream, *taken);
      {
        std::lock_guard<std::mutex> hold(mLock);
        taken->stage = block::state::deflated;
      }
      mDone.notify_one();
    }
    if (usable) deflateEnd(&stream);
  }

  block* nextRead() {
    for (auto& slot : mSlots) {
      if (slot.stage == block::state::read) return &slot;
    }
    return nullptr;
  }

  // Each block is a deflate stream's middle: flushed to a byte boundary, and
  // only the last one closes the stream.
  static bool deflateBlock(z_stream& stream, block& job) {
    if (deflateReset(&stream) != Z_OK) return false;
    if (job.dictionaryBytes > 0 &&
        deflateSetDictionary(&stream, job.dictionary.data(),
                             static_cast<uInt>(job.dictionaryBytes)) != Z_OK) {
      return false;
    }
    // Room for the block, its flush marker and the stream's end.
    size_t room = deflateBound(&stream, job.inputBytes) + 16;
    if (job.output.size() < room) job.output.resize(room);
    stream.next_in = job.input.data();
    stream.avail_in = static_cast<uInt>(job.inputBytes);
    stream.next_out = job.output.data();
    stream.avail_out = static_cast<uInt>(job.output.size());
    int result = deflate(&stream, job.last ? Z_FINISH : Z_SYNC_FLUSH);
    bool complete = job.last ? result == Z_STREAM_END : result == Z_OK && stream.avail_in == 0;
    job.outputBytes = job.output.size() - stream.avail_out;
    job.crc = static_cast<uint32_t>(crc32(0L, job.input.data(), static_cast<uInt>(job.inputBytes)));
    return complete;
  }

  static int writeEmptyStream(const deflateSink& sink, deflatedEntry& entry) {
    // An empty final fixed block, as deflate ends an empty input.
    static const unsigned char kEmpty[] = {0x03, 0x00};
    entry.crc = 0;
    return sink(kEmpty, sizeof kEmpty) ? 0 : -1;
  }

  int mLevel;
  std::vector<block> mSlots;
  std::vector<std::unique_ptr<tThread>> mWorkers;
  int mStarted = 0;
  std::mutex mLock;
  std::condition_variable mWork;  // a block was read, or stopping
  std::condition_variable mDone;  // a block was deflated
  bool mStopping = false;
};

}  // namespace

int deflateThreads() { return std::clamp(usableCores(), 1, kMaxThreads); }

int deflateInParallel(FILE* file, int level, int threads, const deflateSink& sink,
                      const std::atomic<bool>& running, deflatedEntry& entry) {
  entry = deflatedEntry{};
  deflatePipeline pipeline(level, std::clamp(threads, 1, kMaxThreads));
  return pipeline.run(file, sink, running, entry);
}

}  // namespace ssoCustomization
}  // namespace vorn
