#include "persist/scan_info.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <unordered_set>
#include <vector>

#include "common/output_file.h"
#include "common/text.h"
#include "storage/output_guard.h"
#include "report/output.h"

namespace delver {

namespace {

constexpr size_t kBatchEntries = 15000;
constexpr size_t kReadPiece = 1 << 20;
constexpr size_t kMaxField = 1 << 16;  // characters; a longer field is damage

struct RunRecord {
  const char* tag;
  BlockRunSet ScanState::*set;
};
constexpr RunRecord kRunRecords[] = {{"EOD", &ScanState::extInodeRuns},
                                     {"EIR", &ScanState::extDirBlocks},
                                     {"ROD", &ScanState::reiserLeafBlocks},
                                     {"XOD", &ScanState::xfsInodeRuns},
                                     {"XIR", &ScanState::xfsDirBlocks}};

uint8_t RandomKey() {
  uint8_t key = 0;
  if (getrandom(&key, 1, 0) == 1) return key;
  return static_cast<uint8_t>(std::random_device{}());
}

// A text field may hold ";" (a label from disk, a path): it is written as "%3B", and "%" as
// "%25", so that it cannot end its field early and shift the fields after it; a leading "D"
// as "%44", so that a field cannot pass for the "DNE" that ends a record.
std::string EscapeField(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == 'D' && out.empty())
      out += "%44";
    else if (c == ';')
      out += "%3B";
    else if (c == '%')
      out += "%25";
    else
      out.push_back(c);
  }
  return out;
}

std::string UnescapeField(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "%3B") == 0 || text.compare(i, 3, "%25") == 0 || text.compare(i, 3, "%44") == 0) {
      out.push_back(text[i + 1] == '3' ? ';' : text[i + 1] == '2' ? '%' : 'D');
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

class ScrambledWriter {
 public:
  explicit ScrambledWriter(std::FILE* f) : f_(f) {}
  void Write(const std::string& utf8, uint8_t key) {
    std::string bytes = Utf8ToUtf16Le(utf8);
    for (char& c : bytes) c = static_cast<char>(static_cast<uint8_t>(c) ^ key);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size()) ok_ = false;
  }
  bool ok() const { return ok_; }

 private:
  std::FILE* f_;
  bool ok_ = true;
};

// The file as a stream of characters, unscrambled, read in 1 MiB pieces.
class ScrambledReader {
 public:
  explicit ScrambledReader(std::FILE* f) : f_(f) {}
  // Later characters are unscrambled with key; those already looked at are redone.
  void SetKey(uint8_t key) {
    int change = (key_ ^ key) | ((key_ ^ key) << 8);
    for (int& c : ahead_) c ^= change;
    key_ = key;
  }

  // The character k places ahead (0: the next), or -1 past the end of the file.
  int Peek(size_t k) {
    while (ahead_.size() <= k) {
      if (!Fill()) return -1;
    }
    return ahead_[k];
  }
  void Skip(size_t n) {
    for (size_t i = 0; i < n && Peek(0) >= 0; ++i) ahead_.pop_front();
  }
  bool Next(const char* text) {
    for (size_t i = 0; text[i]; ++i)
      if (Peek(i) != static_cast<unsigned char>(text[i])) return false;
    Skip(std::char_traits<char>::length(text));
    return true;
  }
  // The characters up to the next ";" (which is consumed), as UTF-8; false at the end of the
  // file or past kMaxField characters.
  bool Field(std::string& out) {
    std::u16string units;
    for (;;) {
      int c = Peek(0);
      if (c < 0 || units.size() > kMaxField) return false;
      Skip(1);
      if (c == ';') break;
      units.push_back(static_cast<char16_t>(c));
    }
    std::string bytes(reinterpret_cast<const char*>(units.data()), units.size() * 2);
    out = Utf16LeToUtf8(Bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    return true;
  }

 private:
  bool Fill() {
    if (used_ + 1 >= pieceBytes_) {
      // Pieces are whole characters (a regular file gives full pieces until its end); a lone
      // last byte is no character. The buffer is not cleared first: fread fills what counts.
      if (!piece_) {
        // A small file needs no more than its own size.
        struct stat st {};
        pieceCapacity_ = kReadPiece;
        if (::fstat(::fileno(f_), &st) == 0 && st.st_size >= 0 && static_cast<uint64_t>(st.st_size) < kReadPiece)
          pieceCapacity_ = std::max<size_t>(static_cast<size_t>(st.st_size), 2);
        piece_ = std::make_unique_for_overwrite<uint8_t[]>(pieceCapacity_);
      }
      size_t got = std::fread(piece_.get(), 1, pieceCapacity_, f_);
      pieceBytes_ = got - got % 2;
      used_ = 0;
      if (pieceBytes_ == 0) return false;
    }
    while (used_ + 1 < pieceBytes_ && ahead_.size() < 4096) {
      uint16_t unit = static_cast<uint16_t>((piece_[used_] ^ key_) | ((piece_[used_ + 1] ^ key_) << 8));
      ahead_.push_back(unit);
      used_ += 2;
    }
    return true;
  }

  std::FILE* f_;
  uint8_t key_ = kScanInfoHeaderByte;
  std::unique_ptr<uint8_t[]> piece_;
  size_t pieceCapacity_ = 0;
  size_t pieceBytes_ = 0;
  size_t used_ = 0;
  std::deque<int> ahead_;
};

template <class T>
bool ParseNumber(const std::string& text, T& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Why a loaded partition record cannot describe a region of this device; empty when it can.
// A sector size of 0 is a record that never had one (the readers take 512). A region that
// runs past the device's end is cut to it: nothing beyond can be read anyway.
std::string CheckPartition(PartInfo& p, uint64_t deviceBytes) {
  if (p.sectorSize != 0 && (p.sectorSize < 512 || p.sectorSize > 65536 || (p.sectorSize & (p.sectorSize - 1)) != 0))
    return "sector size " + std::to_string(p.sectorSize) + " is not a power of two from 512 to 65536";
  if (p.startOffset < 0 || p.sizeBytes < 0 || static_cast<uint64_t>(p.startOffset) >= deviceBytes)
    return "the region at byte " + std::to_string(p.startOffset) + " of " + std::to_string(p.sizeBytes) +
           " bytes is not inside the device";
  uint64_t room = deviceBytes - static_cast<uint64_t>(p.startOffset);
  if (static_cast<uint64_t>(p.sizeBytes) > room) p.sizeBytes = static_cast<int64_t>(room);
  return {};
}

// The fields of a partition record as one text, to find records loaded twice in one lookup.
std::string PartitionKey(const PartInfo& p) {
  return EscapeField(p.deviceName) + ";" + EscapeField(p.name) + ";" + EscapeField(p.label) + ";" +
         EscapeField(p.fsType) + ";" + std::to_string(p.reserved) + ";" + std::to_string(p.origin) + ";" +
         std::to_string(p.paramA) + ";" + std::to_string(p.blockSize) + ";" + std::to_string(p.paramB) + ";" +
         std::to_string(p.sectorSize) + ";" + std::to_string(p.paramC) + ";" + std::to_string(p.paramD) + ";" +
         std::to_string(p.startOffset) + ";" + std::to_string(p.sizeBytes) + ";" + std::to_string(p.paramE) + ";" +
         std::to_string(p.paramF) + ";";
}

}  // namespace

Status WriteScanInformation(FsAnalysis& analysis, const std::string& path, bool replace) {
  if (analysis.disk == nullptr) return {StatusCode::kInvalidArgument, "no device"};
  const DiskInfo& disk = *analysis.disk;
  // Every failure is said in an error line naming the path, and returned.
  auto fail = [&](Status why) {
    PostOutputLine(analysis.outputWindow, "error", why.message(), kError);
    return why;
  };
  if (Status why = OutputRefusal(path, {OutputKind::kFile, replace}, SourcePaths(disk)); !why.ok()) return fail(why);
  OutputFile file;
  if (!file.Create(path) || file.stream() == nullptr)
    return fail({StatusCode::kCannotOpen, PrintableName(path) + ": cannot be created: " + std::strerror(errno)});
  ScrambledWriter out(file.stream());
  uint8_t key = RandomKey();
  out.Write("ENY;" + std::to_string(key) + ";DNE", kScanInfoHeaderByte);
  const ScanState& state = disk.scanState;
  // One record: its tag, the entries in batches of kBatchEntries per write, "DNE".
  auto record = [&](const char* tag, const auto& set, auto&& entry) {
    out.Write(std::string(tag) + ";", key);
    std::string batch;
    size_t inBatch = 0;
    for (const auto& item : set) {
      batch += entry(item);
      if (++inBatch == kBatchEntries) {
        out.Write(batch, key);
        batch.clear();
        inBatch = 0;
      }
    }
    out.Write(batch + "DNE", key);
  };
  for (const RunRecord& r : kRunRecords)
    record(r.tag, state.*r.set, [](const BlockRun& run) {
      return std::to_string(static_cast<int64_t>(run.offset)) + ";" + std::to_string(run.count) + ";";
    });
  // The record holds one range a file: a file found in two pieces keeps its first piece, so
  // that what is read back later is the file's own bytes and never the gap between them.
  record("TYP", state.fileHits, [](const FileHit& hit) {
    uint64_t size = hit.gapSize != 0 ? hit.gapAt : hit.size;
    return std::to_string(hit.offset) + ";" + std::to_string(hit.type) + ";" + std::to_string(size) + ";";
  });
  out.Write("TAP;", key);
  for (const PartInfo& p : disk.partitions) {
    if (p.origin == kOriginTable) continue;
    out.Write(PartitionKey(p), key);
  }
  out.Write("DNE", key);
  if (!out.ok() || !file.Commit(replace)) {
    Status failed = fail({StatusCode::kWriteFailed, PrintableName(path) + ": writing failed: " + std::strerror(errno)});
    file.Discard();
    return failed;
  }
  return Status::Ok();
}

Status ReadScanInformation(const std::string& path, FsAnalysis& analysis) {
  if (analysis.disk == nullptr) return {StatusCode::kInvalidArgument, "no device"};
  DiskInfo& disk = *analysis.disk;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) {
    const int why = errno;
    PostResourceArgLine(analysis.outputWindow, "error", path, kError);
    return {OpenFailureCode(why), PrintableName(path) + ": cannot be opened: " + std::strerror(why)};
  }
  ScrambledReader in(file.get());
  std::string keyText;
  unsigned key = 0;
  if (!in.Next("ENY;") || !in.Field(keyText) || !ParseNumber(keyText, key) || key > 255 || !in.Next("DNE"))
    return {StatusCode::kDamaged, PrintableName(path) + ": not a scan information file"};
  in.SetKey(static_cast<uint8_t>(key));

  int records = 0;
  bool lastFailed = false;
  // Every loaded field is checked against the device: what a damaged or crafted file claims
  // must not size buffers or loops. Refused entries are counted and said in one line.
  const uint64_t deviceBytes = disk.sizeBytes;
  const uint64_t sector = disk.sectorSize >= 512 ? disk.sectorSize : 512;
  // A partition takes at least a sector, so a device holds no more partitions than sectors.
  const uint64_t maxPartitions = deviceBytes / 512;
  uint64_t refused = 0;
  std::string firstRefusal;
  auto refuse = [&](std::string why) {
    if (refused++ == 0) firstRefusal = std::move(why);
  };
  std::unordered_set<std::string> known;
  for (const PartInfo& p : disk.partitions) known.insert(PartitionKey(p));
  for (;;) {
    const RunRecord* run = nullptr;
    for (const RunRecord& r : kRunRecords) {
      if (in.Next((std::string(r.tag) + ";").c_str())) {
        run = &r;
        break;
      }
    }
    bool typ = run == nullptr && in.Next("TYP;");
    bool tap = run == nullptr && !typ && in.Next("TAP;");
    if (run == nullptr && !typ && !tap) break;
    ++records;
    lastFailed = true;
    const size_t fieldCount = run ? 2 : typ ? 3 : 16;
    std::vector<std::string> fields(fieldCount);
    for (;;) {
      if (in.Next("DNE")) {
        lastFailed = false;
        break;
      }
      bool complete = true;
      for (std::string& f : fields)
        if (!in.Field(f)) complete = false;
      if (!complete) break;
      if (run) {
        int64_t offset = 0;
        uint32_t count = 0;
        if (!ParseNumber(fields[0], offset) || !ParseNumber(fields[1], count) || offset < 0) break;
        if (static_cast<uint64_t>(offset) >= deviceBytes) {
          refuse("a run at byte " + std::to_string(offset) + " lies past the end of the device");
          continue;
        }
        // A run ends at the device's end.
        uint64_t room = (deviceBytes - static_cast<uint64_t>(offset) + sector - 1) / sector;
        if (count > room) count = static_cast<uint32_t>(room);
        (disk.scanState.*(run->set)).insert(BlockRun{static_cast<uint64_t>(offset), count});
      } else if (typ) {
        FileHit hit;
        if (!ParseNumber(fields[0], hit.offset) || !ParseNumber(fields[1], hit.type) || !ParseNumber(fields[2], hit.size))
          break;
        if (hit.offset >= deviceBytes) {
          refuse("a file found at byte " + std::to_string(hit.offset) + " lies past the end of the device");
          continue;
        }
        disk.scanState.fileHits.insert(hit);
      } else {
        PartInfo p;
        int reserved = 0, origin = 0;
        p.deviceName = UnescapeField(fields[0]);
        p.name = UnescapeField(fields[1]);
        p.label = UnescapeField(fields[2]);
        p.fsType = UnescapeField(fields[3]);
        if (!ParseNumber(fields[4], reserved) || !ParseNumber(fields[5], origin) || reserved < 0 || reserved > 255 ||
            origin < 0 || origin > 255 || !ParseNumber(fields[6], p.paramA) || !ParseNumber(fields[7], p.blockSize) ||
            !ParseNumber(fields[8], p.paramB) || !ParseNumber(fields[9], p.sectorSize) ||
            !ParseNumber(fields[10], p.paramC) || !ParseNumber(fields[11], p.paramD) ||
            !ParseNumber(fields[12], p.startOffset) || !ParseNumber(fields[13], p.sizeBytes) ||
            !ParseNumber(fields[14], p.paramE) || !ParseNumber(fields[15], p.paramF))
          break;
        p.reserved = static_cast<uint8_t>(reserved);
        p.origin = static_cast<uint8_t>(origin);
        std::string fault = CheckPartition(p, deviceBytes);
        if (fault.empty() && disk.partitions.size() >= maxPartitions) fault = "the device holds no more partitions";
        if (!fault.empty()) {
          refuse("partition " + PrintableName(p.name) + ": " + fault);
          continue;
        }
        if (known.insert(PartitionKey(p)).second) disk.partitions.push_back(p);
      }
    }
    if (lastFailed) break;
  }
  if (refused > 0)
    PostOutputLine(analysis.outputWindow, "error",
                   PrintableName(path) + ": " + std::to_string(refused) + " entries refused (" +
                       (refused > 1 ? "the first: " : "") + firstRefusal + ")",
                   kError);
  if (records == 0 || lastFailed) {
    PostResourceArgLine(analysis.outputWindow, "error", path, kError);
    return {StatusCode::kDamaged, PrintableName(path) + ": " +
                                      (records == 0 ? "no record" : "a record cannot be read to its end")};
  }
  return Status::Ok();
}

}  // namespace delver
