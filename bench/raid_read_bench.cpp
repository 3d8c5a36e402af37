// Sequential read of a device through ReadDisk, timed: an image file directly, or a RAID 5
// (left-symmetric, 64 KiB blocks) assembled from members; and the striping of an image into
// such members. Used by bench/raid_read.sh.
//
//   raid_read_bench stripe IMAGE DIR            writes DIR/m0 ... DIR/m3
//   raid_read_bench image CHUNK PATH            reads PATH whole
//   raid_read_bench raid CHUNK M0 M1 M2 M3      reads the RAID whole (a member may be "missing")
//
// A read prints "SECONDS BYTES CHECKSUM".
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "storage/discovery.h"
#include "storage/raid_grid.h"
#include "storage/reader.h"
#include "storage/virtual_raid.h"
#include "detection/attach.h"

using namespace delver;

namespace {

constexpr size_t kBlock = 65536;
constexpr int kMembers = 4;

int Stripe(const std::string& image, const std::string& dir) {
  std::ifstream in(image, std::ios::binary);
  std::vector<std::ofstream> out;
  for (int d = 0; d < kMembers; ++d) out.emplace_back(dir + "/m" + std::to_string(d), std::ios::binary);
  std::vector<std::vector<char>> row(kMembers, std::vector<char>(kBlock));
  for (uint64_t s = 0;; ++s) {
    const int pd = kMembers - 1 - static_cast<int>(s % kMembers);  // left-symmetric
    std::vector<char>& parity = row[pd];
    std::fill(parity.begin(), parity.end(), 0);
    bool any = false;
    for (int k = 0; k < kMembers - 1; ++k) {
      std::vector<char>& block = row[(pd + 1 + k) % kMembers];
      std::fill(block.begin(), block.end(), 0);
      in.read(block.data(), kBlock);
      any = any || in.gcount() > 0;
      for (size_t i = 0; i < kBlock; ++i) parity[i] ^= block[i];
    }
    if (!any) break;
    for (int d = 0; d < kMembers; ++d) out[d].write(row[d].data(), kBlock);
  }
  return 0;
}

int ReadWhole(DiskInfo& disk, size_t chunk) {
  ScopedDisk open(&disk);
  if (!open.ok()) {
    std::fprintf(stderr, "cannot open %s\n", disk.displayName.c_str());
    return 1;
  }
  std::vector<uint8_t> buffer(chunk);
  uint64_t total = 0, sum = 0;
  const auto start = std::chrono::steady_clock::now();
  while (total < disk.sizeBytes) {
    const uint32_t got = ReadDisk(open.handle(), buffer.data(), static_cast<uint32_t>(chunk), total);
    if (got == 0) break;
    for (uint32_t i = 0; i < got; i += 4096) sum = sum * 31 + buffer[i];  // touch the data
    total += got;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.4f %llu %016llx\n", seconds, static_cast<unsigned long long>(total), static_cast<unsigned long long>(sum));
  return total == disk.sizeBytes ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 3 && a[0] == "stripe") return Stripe(a[1], a[2]);
  if (a.size() == 3 && a[0] == "image") {
    DeviceList list;
    if (!OpenImageFile(a[2], list).ok()) return 1;
    return ReadWhole(list.back(), std::stoul(a[1]));
  }
  if (a.size() == 2 + kMembers && a[0] == "raid") {
    std::vector<RaidMemberSpec> members;
    for (int d = 0; d < kMembers; ++d) {
      RaidMemberSpec m;
      if (a[2 + d] == kMissingMemberWord) {
        m.path = a[2 + d];
        m.missing = true;
      } else if (!DescribeRaidMember(a[2 + d], m).ok()) {
        std::fprintf(stderr, "cannot open %s\n", a[2 + d].c_str());
        return 1;
      }
      members.push_back(m);
    }
    RaidGrid grid;
    GenerateRaidGrid(kMembers, kRaidRotatingParity, 0, 16, grid);
    DeviceList list;
    DiskInfo& raid = NewVirtualRaid(list);
    if (!BuildVirtualRaid(&raid, members, grid, RaidBlockIndexOfSize(kBlock), 0, nullptr).ok()) return 1;
    return ReadWhole(raid, std::stoul(a[1]));
  }
  std::fprintf(stderr, "usage: raid_read_bench stripe IMAGE DIR | image CHUNK PATH | raid CHUNK M0 M1 M2 M3\n");
  return 2;
}
