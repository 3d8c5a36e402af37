// Documents and folder trees for the fixer's tests, made at run time in a temporary folder:
// compound files written here (header, FAT and directory sectors), Office Open XML packages
// written by python3's zipfile.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace delver::fixertest {

using ByteVec = std::vector<uint8_t>;

// A temporary folder, removed with everything in it (permissions restored first).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// A compound file whose directory holds a root entry followed by the given stream names
// (at most seven), the directory starting at sector dirSector.
ByteVec MakeCompoundFile(const std::vector<std::u16string>& streams, uint32_t dirSector = 1);

// Writes bytes to path, making missing parent folders. Aborts the test program on failure.
void WriteFileBytes(const std::string& path, const ByteVec& bytes);
ByteVec ReadFileBytes(const std::string& path);

// Runs make_package.py for kind (docx, xlsx, pptx, zip, tiny-docx, late-docx); false when
// python3 is missing or the package did not come out as promised.
bool MakePackage(const std::string& path, const std::string& kind);

// Every entry below root (relative path -> content; folders map to "<dir>", links to
// "<link>target"), without following links: a snapshot to compare before and after a walk.
std::map<std::string, std::string> SnapshotTree(const std::string& root);

}  // namespace delver::fixertest
