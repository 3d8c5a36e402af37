/*
 * Builds the inputs of the fixer's tests on disk and records folder trees so that they can be
 * compared. Compound files are laid out byte by byte in memory and then written out, while
 * packages come from a python3 script run through the shell. A temporary folder owns what a test
 * puts in it and deletes it when it goes out of scope. Setup that cannot go on aborts the whole
 * program, but a package that could not be made is reported to the caller.
 */
#include "fixer_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace delver::fixertest {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFreeSect = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kNoStream = 0xFFFFFFFF;

// Little-endian whatever the host's byte order: 0xFFFE is stored as FE FF. The offset is not
// checked, so both bytes must already lie inside the buffer.
void Put16(ByteVec& b, size_t off, uint16_t v) {
  b[off] = static_cast<uint8_t>(v);
  b[off + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(ByteVec& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "fixture: %s\n", what.c_str());
  std::abort();
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp overwrites the six X's in this string, which is why the path is taken from it only
  // afterwards.
  std::string templ = (fs::temp_directory_path() / "suffixer-test-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) Die("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only folders made by a test would otherwise keep their entries from being removed.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // The iterator enters a folder only on the next increment, so the mode set here is in force by
    // then. Links are left out because chmod would change their target, which may lie outside this
    // tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
  }
  chmod(path_.c_str(), 0755);
  fs::remove_all(path_, ec);
}

ByteVec MakeCompoundFile(const std::vector<std::u16string>& streams, uint32_t dirSector) {
  // Two 512-byte sectors hold eight 128-byte entries, the root and seven streams. Sector 0 is
  // taken by the FAT, so the directory cannot start there.
  if (streams.size() > 7 || dirSector < 1) Die("compound file: bad layout");
  // Sector 0 holds the FAT, the directory takes two sectors (eight entries) from dirSector.
  const size_t sectorCount = dirSector + 2;
  // The header fills the first 512 bytes, so sector n starts at 512 * (n + 1). With dirSector 1
  // the file has three sectors and 2048 bytes.
  ByteVec file(512 * (1 + sectorCount), 0);
  static const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(std::begin(kSignature), std::end(kSignature), file.begin());
  Put16(file, 0x18, 0x003E);      // minor version
  Put16(file, 0x1A, 0x0003);      // major version 3: 512-byte sectors
  Put16(file, 0x1C, 0xFFFE);      // byte order
  Put16(file, 0x1E, 9);           // sector shift
  Put16(file, 0x20, 6);           // mini sector shift
  Put32(file, 0x2C, 1);           // FAT sectors
  Put32(file, 0x30, dirSector);   // first directory sector
  Put32(file, 0x38, 4096);        // mini stream cutoff
  Put32(file, 0x3C, kEndOfChain); // first mini FAT sector
  Put32(file, 0x44, kEndOfChain); // first DIFAT sector
  Put32(file, 0x4C, 0);           // DIFAT[0]: the FAT is sector 0
  for (size_t off = 0x50; off < 512; off += 4) Put32(file, off, kFreeSect);

  const size_t fat = 512;
  for (size_t i = 0; i < 128; ++i) Put32(file, fat + 4 * i, kFreeSect);
  Put32(file, fat, kFatSect);
  // The directory's chain has two links: for dirSector 5, entry 5 holds 6 and entry 6 ends the
  // chain, while entries 1 to 4 stay free.
  Put32(file, fat + 4 * dirSector, dirSector + 1);
  Put32(file, fat + 4 * (dirSector + 1), kEndOfChain);

  const size_t dir = 512 * (static_cast<size_t>(dirSector) + 1);
  auto writeEntry = [&](size_t index, const std::u16string& name, uint8_t type, uint32_t child,
                        uint32_t right) {
    size_t e = dir + 128 * index;
    for (size_t i = 0; i < name.size() && i < 31; ++i) Put16(file, e + 2 * i, name[i]);
    // The length is in bytes and counts the closing null: 18 for "Workbook".
    Put16(file, e + 0x40, static_cast<uint16_t>(2 * (name.size() + 1)));
    file[e + 0x42] = type;
    file[e + 0x43] = 1;  // black
    Put32(file, e + 0x44, kNoStream);
    Put32(file, e + 0x48, right);
    Put32(file, e + 0x4C, child);
    Put32(file, e + 0x74, kEndOfChain);
  };
  writeEntry(0, u"Root Entry", 5, streams.empty() ? kNoStream : 1, kNoStream);
  for (size_t i = 0; i < streams.size(); ++i) {
    // Streams hang from the root as a plain list, not a balanced tree: the root's child is entry
    // 1, and each right link leads to the next entry.
    uint32_t right = i + 1 < streams.size() ? static_cast<uint32_t>(i + 2) : kNoStream;
    writeEntry(i + 1, streams[i], 2, kNoStream, right);
  }
  return file;
}

void WriteFileBytes(const std::string& path, const ByteVec& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) Die("cannot write " + path);
}

ByteVec ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty result, just like an empty file.
  return ByteVec(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool MakePackage(const std::string& path, const std::string& kind) {
  fs::create_directories(fs::path(path).parent_path());
  // Single quotes keep spaces in the path from splitting it, so neither argument may itself
  // contain a single quote.
  std::string command = "python3 '" SUFFIXER_MAKE_PACKAGE_PY "' '" + path + "' '" + kind + "'";
  return std::system(command.c_str()) == 0;
}

std::map<std::string, std::string> SnapshotTree(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(entry.path(), root).string();
    // Links are tested first because is_directory follows them and would record a link to a folder
    // as "<dir>".
    if (entry.is_symlink()) {
      tree[rel] = "<link>" + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[rel] = "<dir>";
    } else {
      ByteVec bytes = ReadFileBytes(entry.path().string());
      tree[rel] = std::string(bytes.begin(), bytes.end());
    }
  }
  return tree;
}

}  // namespace delver::fixertest
