/*
 * Writes the free blocks of one partition into an output file, in compact or positioned layout.
 * ExtractFreeSpace checks the request, opens the device and hands an Extractor to the walker for
 * the file-system family. The Ext and ReiserFS walkers load allocation bitmaps and pass them to
 * CopyBitmapBlocks, while the XFS walker passes free extents to CopyBlockRun. Both copy from the
 * device handle to the file descriptor and share one write-failure flag, which together with the
 * cancel flag ends the walks. Read errors are reported and the walk goes on.
 */
#include "scan/free_space.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "analysis/ext.h"
#include "analysis/xfs.h"
#include "common/bytes.h"
#include "formats/xfs_format.h"
#include "common/output_file.h"
#include "common/text.h"
#include "formats/ext_format.h"
#include "formats/reiser_format.h"
#include "scan/range_reader.h"
#include "storage/output_guard.h"
#include "storage/reader.h"
#include "report/output.h"

namespace delver {

namespace {

// The most CopyBlockRun holds in memory at once; it also keeps each read length within 32 bits.
constexpr uint64_t kRunPiece = 2 * 1024 * 1024;

// One extraction: the device, the output file and where the partition lies.
class Extractor {
 public:
  Extractor(FsAnalysis& analysis, DiskHandle& h, int fd, uint8_t option)
      : analysis_(analysis), part_(*analysis.partition), h_(h), fd_(fd), option_(option) {
    start_ = static_cast<uint64_t>(std::max<int64_t>(part_.startOffset, 0));
    // A negative size counts as 0, and then CopyBitmapBlocks returns at its first bit.
    size_ = static_cast<uint64_t>(std::max<int64_t>(part_.sizeBytes, 0));
    blockSize_ = part_.blockSize;
  }

  bool failed() const { return writeFailed_; }
  const std::string& writeError() const { return writeError_; }
  // True for a cancel as well as a write failure; failed() tells the two apart afterwards.
  bool stop() const { return writeFailed_ || analysis_.Cancelled(); }

  // Walks one bitmap whose first bit stands for the block at relative byte offset base.
  void CopyBitmapBlocks(const std::vector<uint8_t>& bitmap, uint64_t base) {
    std::vector<uint8_t> block(blockSize_, 0);
    for (size_t k = 0; k < bitmap.size() && !stop(); ++k) {
      // The cancel flag is polled once per bitmap byte, that is every eight blocks.
      for (int b = 0; b < 8 && !writeFailed_; ++b) {
        // Bits count from the lowest of each byte: with 4096-byte blocks and base 0, bit 3 of byte
        // 2 is block 19, at byte 77824.
        uint64_t r = base + (8 * static_cast<uint64_t>(k) + b) * blockSize_;
        // The last bitmap covers more blocks than the file system has: what lies past its
        // end is not part of it (and may be another partition's data).
        if (r + blockSize_ > size_) return;
        if (option_ == kFreeSpacePositioned) Seek(r);
        // A set bit marks a block in use, for which the still zeroed buffer is written.
        if (bitmap[k] & (1u << b)) {
          Write(block.data(), blockSize_);
          continue;
        }
        if (ReadDisk(&h_, block.data(), blockSize_, start_ + r) == blockSize_) {
          Write(block.data(), blockSize_);
        } else {
          ReadError(start_ + r);
        }
        // The buffer doubles as the zero block for blocks in use, so data just read must not stay
        // in it.
        std::fill(block.begin(), block.end(), 0);
      }
    }
  }

  // Copies count blocks from block first, counted from relative byte offset base.
  void CopyBlockRun(uint64_t first, uint64_t count, uint64_t base) {
    // A run whose byte length or position overflows 64 bits can only come from damaged metadata
    // and is left out.
    uint64_t n = 0, r = 0;
    if (__builtin_mul_overflow(count, blockSize_, &n) || __builtin_mul_overflow(first, blockSize_, &r) ||
        __builtin_add_overflow(r, base, &r))
      return;
    // One seek serves the whole run, because its pieces follow each other in the file.
    if (option_ == kFreeSpacePositioned) Seek(r);
    std::vector<uint8_t> piece(static_cast<size_t>(std::min(n, kRunPiece)));
    for (uint64_t done = 0; done < n && !stop();) {
      // A 5 MiB run is copied as 2, 2 and 1 MiB.
      uint64_t want = std::min(n - done, kRunPiece);
      if (ReadDisk(&h_, piece.data(), static_cast<uint32_t>(want), start_ + r + done) != want) {
        // A failed piece gives up the rest of this run; the caller can still go on with the next
        // one.
        ReadError(start_ + r + done);
        return;
      }
      Write(piece.data(), want);
      done += want;
    }
  }

  // Takes a device byte offset, not one relative to the partition, and leaves stop() unchanged.
  void ReadError(uint64_t at) {
    PostResourceArgValueLine(analysis_.outputWindow, "error", analysis_.disk->displayName, kError,
                             static_cast<int64_t>(at));
  }

 private:
  void Seek(uint64_t r) {
    if (!writeFailed_ && lseek(fd_, static_cast<off_t>(r), SEEK_SET) < 0) WriteFailed();
  }
  void Write(const uint8_t* data, uint64_t length) {
    while (length > 0 && !writeFailed_) {
      // write may take only part of the data, so the loop advances by what was accepted; a result
      // of 0 counts as failure, or the loop might never end.
      ssize_t w = write(fd_, data, length);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return WriteFailed();
      data += w;
      length -= static_cast<uint64_t>(w);
    }
  }
  // Runs at most once per extraction, since Seek and Write do nothing once the flag is set, so a
  // full disk gives a single error line.
  void WriteFailed() {
    writeFailed_ = true;
    writeError_ = "Writing the free space failed: " + std::string(errno ? std::strerror(errno) : "nothing written");
    PostOutputLine(analysis_.outputWindow, "error", writeError_, kError);
  }

  FsAnalysis& analysis_;
  const PartInfo& part_;
  DiskHandle& h_;
  // Borrowed from the OutputFile in ExtractFreeSpace, which must outlive this object; it is not
  // closed here.
  int fd_;
  // Any value other than kFreeSpacePositioned gives the compact layout.
  uint8_t option_;
  uint64_t start_ = 0;
  uint64_t size_ = 0;
  uint32_t blockSize_ = 0;
  bool writeFailed_ = false;
  std::string writeError_;
};

void ExtractExt(FsAnalysis& analysis, DiskHandle& h, Extractor& x) {
  const PartInfo& part = *analysis.partition;
  analysis.groups.clear();
  analysis.extFacts = ExtFacts{};
  ReadGroupTable(analysis, h);
  analysis.SendProgressRange(static_cast<uint32_t>(std::min<size_t>(analysis.groups.size(), UINT32_MAX)));
  // Bit 0 of group n's bitmap is block first-data-block + n x blocks-per-group: with 1 KiB
  // blocks the first data block is 1, and counting from 0 would copy every block one early.
  uint64_t first = analysis.extFacts.valid ? analysis.extFacts.firstDataBlock : 0;
  // With 1 KiB blocks and 8192 blocks per group, bit 0 of group 1 lies at 1024 + 8388608 = byte
  // 8389632 of the partition.
  const uint64_t groupBytes = static_cast<uint64_t>(ExtGeometryOf(part).groupBytes);
  std::vector<uint8_t> bitmap(part.blockSize);
  for (size_t n = 0; n < analysis.groups.size(); ++n) {
    uint64_t at = static_cast<uint64_t>(part.startOffset) + analysis.groups[n].blockBitmap * part.blockSize;
    if (ReadDisk(&h, bitmap.data(), part.blockSize, at) == part.blockSize) {
      x.CopyBitmapBlocks(bitmap, (first * part.blockSize) + n * groupBytes);
    } else {
      x.ReadError(at);
    }
    // Leaves the loop rather than the function, so that the group table is cleared on an
    // interruption too.
    if (x.stop()) break;
    analysis.SendProgressStep(static_cast<uint32_t>(std::min<size_t>(n + 1, UINT32_MAX)));
  }
  analysis.groups.clear();
}

void ExtractReiser(FsAnalysis& analysis, DiskHandle& h, Extractor& x) {
  const PartInfo& part = *analysis.partition;
  uint64_t bs = part.blockSize;
  // With 4096-byte blocks this is 4096 x 4096 x 8 = 128 MiB.
  uint64_t covered = bs * bs * 8;  // bytes one bitmap block stands for
  uint64_t size = static_cast<uint64_t>(std::max<int64_t>(part.sizeBytes, 0));
  // Rounded up, so that a partly covered tail gets its bitmap too: 300 MiB in 4 KiB blocks needs
  // 3.
  uint64_t count = (size + covered - 1) / covered;
  analysis.SendProgressRange(static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX)));
  std::vector<uint8_t> bitmap(bs);
  for (uint64_t i = 0; i < count && !x.stop(); ++i) {
    analysis.SendProgressStep(static_cast<uint32_t>(std::min<uint64_t>(i, UINT32_MAX)));
    // The first bitmap is the block after the superblock; each later one is the first block of the
    // range it covers, so with 4 KiB blocks bitmap 2 lies 256 MiB into the partition.
    uint64_t at = static_cast<uint64_t>(part.startOffset) + (i == 0 ? reiser_format::kSuperblockOffset + bs : i * covered);
    if (ReadDisk(&h, bitmap.data(), static_cast<uint32_t>(bs), at) == bs) {
      x.CopyBitmapBlocks(bitmap, i * covered);
    } else {
      x.ReadError(at);
    }
  }
}

// The free extents of the free-space btrees by block number.
void ExtractXfs(FsAnalysis& analysis, DiskHandle& h, Extractor& x) {
  const PartInfo& part = *analysis.partition;
  if (part.startOffset < 0) return;
  uint64_t start = static_cast<uint64_t>(part.startOffset);
  uint64_t size = static_cast<uint64_t>(std::max<int64_t>(part.sizeBytes, 1));
  // Progress in thousandths of the file system, by where the free extent lies.
  analysis.SendProgressRange(1000);
  WalkXfsFreeSpace(
      part, h,
      [&](uint64_t position, uint64_t bytes) {
        // The added 1 keeps the divisor above zero for sizes under 1000 bytes, and the cap holds
        // the step within the announced range.
        analysis.SendProgressStep(static_cast<uint32_t>(std::min<uint64_t>((position - start) / (size / 1000 + 1), 1000)));
        // The walk reports device byte positions, while CopyBlockRun wants block numbers within
        // the partition, hence the subtraction and base 0.
        x.CopyBlockRun((position - start) / part.blockSize, bytes / part.blockSize, 0);
        return !x.stop();
      },
      [&](uint64_t at) { x.ReadError(at); }, analysis.cancel);
}

}  // namespace

Status ExtractFreeSpace(FsAnalysis& analysis, const std::string& path, uint8_t option, bool replace) {
  if (analysis.disk == nullptr || analysis.partition == nullptr)
    return {StatusCode::kInvalidArgument, "no partition chosen"};
  const ResultFamily family = FamilyOf(*analysis.partition);
  bool ext = family == ResultFamily::kExt;
  bool reiser = family == ResultFamily::kReiser, xfs = family == ResultFamily::kXfs;
  uint32_t bs = analysis.partition->blockSize;
  if (!ext && !reiser && !xfs)
    return {StatusCode::kUnsupported, "free space is extracted from Ext2/3/4, ReiserFS and XFS partitions"};
  // The block size sizes buffers and serves as a divisor later, so it must be a power of two from
  // 512 to 65536: 4096 & 4095 is 0, but 6144 & 6143 is 4096.
  if (bs < 512 || bs > 65536 || (bs & (bs - 1)) != 0)
    return {StatusCode::kDamaged, "the block size " + std::to_string(bs) + " cannot be used"};
  if (Status why = OutputRefusal(path, {OutputKind::kFile, replace}, SourcePaths(*analysis.disk)); !why.ok()) {
    PostOutputLine(analysis.outputWindow, "error", why.message(), kError);
    return why;
  }
  Status result;
  // Declared outside the device's scope so that it is still there to commit or discard once the
  // device is closed.
  OutputFile out;
  {
    ScopedDisk disk(analysis.disk);
    if (!disk.ok()) return DeviceNotOpened(analysis, *analysis.disk);
    if (!out.Create(path)) {
      Status cannot(StatusCode::kCannotOpen, PrintableName(path) + ": cannot be created: " + std::strerror(errno));
      PostOutputLine(analysis.outputWindow, "error", cannot.message(), kError);
      return cannot;
    }
    DiskHandle& h = *disk.handle();
    Extractor x(analysis, h, out.fd(), option);
    if (ext) ExtractExt(analysis, h, x);
    if (reiser) ExtractReiser(analysis, h, x);
    if (xfs) ExtractXfs(analysis, h, x);
    if (x.failed()) result = {StatusCode::kWriteFailed, x.writeError()};
  }  // the device is closed before the output is committed, as it always was
  // A write failure takes precedence over a cancel that came as well.
  if (result.ok() && analysis.Cancelled())
    result = {StatusCode::kCancelled, "interrupted; the free-space file is not kept"};
  if (!result.ok()) {
    out.Discard();
    return result;
  }
  if (!out.Commit(replace)) {
    // The message is built before Discard, whose own calls could change errno.
    Status failed(StatusCode::kWriteFailed, PrintableName(path) + ": writing the free space failed: " + std::strerror(errno));
    PostOutputLine(analysis.outputWindow, "error", failed.message(), kError);
    out.Discard();
    return failed;
  }
  return Status::Ok();
}

}  // namespace delver
