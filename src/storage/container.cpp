// Telling containers apart by content, split raw images, and opening a container by kind.
#include "storage/container.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/bytes.h"
#include "storage/container_libs.h"
#include "storage/output_guard.h"
#include "storage/reader.h"
#include "storage/source_file.h"

namespace delver {

namespace {

constexpr uint32_t kHeadBytes = 512;
constexpr uint32_t kVhdFooterBytes = 512;
// More pieces than any split image holds (a 2 TiB disk in 1 MiB pieces), so that a folder of
// crafted names cannot make the set endless.
constexpr size_t kMaxPieces = 1u << 21;

bool StartsWith(const uint8_t* head, uint32_t got, const char* magic, size_t length) {
  return got >= length && std::memcmp(head, magic, length) == 0;
}

// Splits "dir/stem.ext" at its last dot after the last slash; false without an extension.
bool SplitName(const std::string& path, std::string& stem, std::string& ext) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 >= path.size()) return false;
  stem = path.substr(0, dot + 1);
  ext = path.substr(dot + 1);
  return true;
}

bool AllOf(const std::string& s, char from, char to) {
  for (char c : s)
    if (c < from || c > to) return false;
  return !s.empty();
}

// The extension after ext in a set of the same width: "001" -> "002", "aa" -> "ab"; empty after
// the last one ("999", "zz").
std::string NextPieceName(std::string ext) {
  const bool digits = AllOf(ext, '0', '9');
  const char first = digits ? '0' : 'a', last = digits ? '9' : 'z';
  for (size_t i = ext.size(); i-- > 0;) {
    if (ext[i] != last) {
      ++ext[i];
      return ext;
    }
    ext[i] = first;
  }
  return {};
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

class SplitRawImage : public ContainerImage {
 public:
  Status Open(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      Piece p;
      if (Status opened = p.file.Open(path); !opened.ok()) return {opened.code(), path + ": " + opened.message()};
      p.start = size_;
      p.size = p.file.Size();
      pieces_.push_back(std::move(p));
      size_ += p.size;
    }
    return Status::Ok();
  }

  uint64_t Size() const override { return size_; }

  uint32_t Read(uint8_t* out, uint32_t length, uint64_t offset, bool* failed) override {
    *failed = false;
    uint32_t done = 0;
    while (done < length && offset + done < size_) {
      const uint64_t at = offset + done;
      // The piece holding at: the last one starting at or before it.
      size_t lo = 0, hi = pieces_.size();
      while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        (pieces_[mid].start <= at ? lo : hi) = mid;
      }
      const Piece& p = pieces_[lo];
      const uint64_t inPiece = at - p.start;
      if (inPiece >= p.size) break;
      const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(length - done, p.size - inPiece));
      bool bad = false;
      const uint32_t got = ReadMember(std::string(), p.file.fd(), out + done, want, inPiece, &bad);
      done += got;
      if (bad) {
        *failed = true;
        break;
      }
      if (got < want) break;  // the piece shrank since it was opened
    }
    return done;
  }

 private:
  struct Piece {
    SourceFile file;
    uint64_t start = 0;
    uint64_t size = 0;
  };
  std::vector<Piece> pieces_;
  uint64_t size_ = 0;
};

}  // namespace

std::vector<std::string> SplitRawPieces(const std::string& path, std::string* missing) {
  std::string stem, ext;
  if (!SplitName(path, stem, ext)) return {};
  const bool digits = AllOf(ext, '0', '9') && ext.size() >= 2;
  const bool letters = AllOf(ext, 'a', 'z') && ext.size() == 2;
  if (!digits && !letters) return {};
  // Only the first piece opens the set: "000" or "001" (when there is no "000"), or "aa".
  if (digits) {
    const bool zero = ext.find_first_not_of('0') == std::string::npos;
    const bool one = ext.back() == '1' && ext.find_first_not_of('0') == ext.size() - 1;
    if (!zero && !(one && !Exists(stem + std::string(ext.size(), '0')))) return {};
  } else if (ext != "aa") {
    return {};
  }
  std::vector<std::string> pieces{path};
  std::string next = NextPieceName(ext);
  while (!next.empty() && pieces.size() < kMaxPieces && Exists(stem + next)) {
    pieces.push_back(stem + next);
    next = NextPieceName(next);
  }
  // A piece of the same set further on means one is missing: say which.
  std::string gap;
  if (!next.empty()) {
    const size_t slash = stem.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : stem.substr(0, slash == 0 ? 1 : slash);
    const std::string base = stem.substr(slash == std::string::npos ? 0 : slash + 1);
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() != base.size() + ext.size() || name.compare(0, base.size(), base) != 0) continue;
        const std::string other = name.substr(base.size());
        if (digits ? !AllOf(other, '0', '9') : !AllOf(other, 'a', 'z')) continue;
        if (other > next) {
          gap = stem + next;
          break;
        }
      }
      ::closedir(d);
    }
  }
  if (missing != nullptr) *missing = gap;
  if (pieces.size() < 2 && gap.empty()) return {};
  return pieces;
}

ContainerKind DetectContainer(const std::string& path) {
  SourceFile file;
  if (!file.Open(path).ok()) return kContainerNone;
  uint8_t head[kHeadBytes] = {};
  const uint32_t got = file.Read(head, kHeadBytes, 0);
  struct stat st {};
  const bool regular = fstat(file.fd(), &st) == 0 && S_ISREG(st.st_mode);
  uint8_t foot[kVhdFooterBytes] = {};
  uint32_t footGot = 0;
  if (regular && st.st_size >= static_cast<off_t>(kVhdFooterBytes))
    footGot = file.Read(foot, kVhdFooterBytes, static_cast<uint64_t>(st.st_size) - kVhdFooterBytes);
  file.Close();
  // A drive holds the disk itself, whatever its first bytes say.
  if (!regular) return kContainerNone;
  if (StartsWith(head, got, "EVF\x09\x0d\x0a\xff\x00", 8) || StartsWith(head, got, "EVF2\x0d\x0a\x81\x00", 8))
    return kContainerEwf;
  if (StartsWith(head, got, "KDMV", 4) || StartsWith(head, got, "COWD", 4) ||
      StartsWith(head, got, "# Disk DescriptorFile", 21))
    return kContainerVmdk;
  if (StartsWith(head, got, "vhdxfile", 8)) return kContainerVhdx;
  if (StartsWith(head, got, "QFI\xfb", 4)) return kContainerQcow;
  // A dynamic VHD starts with a copy of its footer; a fixed one has only the footer, at the end.
  if (StartsWith(head, got, "conectix", 8) || StartsWith(foot, footGot, "conectix", 8)) return kContainerVhd;
  if (!SplitRawPieces(path).empty()) return kContainerSplitRaw;
  return kContainerNone;
}

const char* ContainerName(ContainerKind kind) {
  switch (kind) {
    case kContainerSplitRaw: return "split raw";
    case kContainerEwf: return "E01";
    case kContainerVmdk: return "VMDK";
    case kContainerVhd: return "VHD";
    case kContainerVhdx: return "VHDX";
    case kContainerQcow: return "QCOW2";
    default: return "";
  }
}

bool ContainerSupported(ContainerKind kind) {
  return kind == kContainerSplitRaw || (kind != kContainerNone && LibraryContainerSupported(kind));
}

Status OpenContainer(const std::string& path, ContainerKind kind, std::unique_ptr<ContainerImage>& image,
                     ContainerFacts* facts) {
  image.reset();
  ContainerFacts ignored;
  if (facts == nullptr) facts = &ignored;
  *facts = {};
  if (kind == kContainerSplitRaw) {
    std::string missing;
    std::vector<std::string> pieces = SplitRawPieces(path, &missing);
    if (!missing.empty())
      return {StatusCode::kNotFound, "split raw image: piece " + missing + " is missing (later pieces are present)"};
    if (pieces.empty()) return {StatusCode::kNotFound, "not the first piece of a split raw image"};
    auto split = std::make_unique<SplitRawImage>();
    if (Status opened = split->Open(pieces); !opened.ok()) return opened;
    facts->files = std::move(pieces);
    image = std::move(split);
    return Status::Ok();
  }
  if (!ContainerSupported(kind))
    return {StatusCode::kUnsupported, std::string("this build cannot read ") + ContainerName(kind) +
                                          " containers (it was built without " + LibraryNameOf(kind) + ")"};
  return OpenLibraryContainer(path, kind, image, *facts);
}

}  // namespace delver
