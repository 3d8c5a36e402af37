#include "storage/discovery.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "storage/container.h"
#include "storage/reader.h"

namespace delver {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxDrives = 16;

bool IsPrintable(unsigned char c) { return c >= 0x20 && c < 0x7F; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string ReadSysText(const fs::path& p) {
  std::ifstream in(p);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Trim(text);
}

// Whole-disk block devices worth offering: disks, not partitions, RAM disks, loops or mappers.
bool IsWholeDiskName(const std::string& name) {
  auto starts = [&](const char* p) { return name.rfind(p, 0) == 0; };
  if (starts("sd") || starts("vd") || starts("hd") || starts("xvd")) return true;
  if (starts("nvme")) return name.find('n', 4) != std::string::npos && name.find('p', 4) == std::string::npos;
  if (starts("mmcblk"))
    return name.find("boot") == std::string::npos && name.find("rpmb") == std::string::npos &&
           name.find('p', 6) == std::string::npos;
  return false;
}

// Serial number from ATA IDENTIFY (needs privileges; fails quietly on other devices).
bool ReadIdentifySerial(int fd, std::string& serial) {
  uint8_t identify[512] = {};
  if (ioctl(fd, HDIO_GET_IDENTITY, identify) != 0) return false;
  serial = AtaSerialFromIdentify(identify);
  return true;
}

// The logical and physical sector sizes the kernel gives for a block device.
void ReadKernelSectorSizes(int fd, DiskInfo& disk) {
  int logical = 0;
  unsigned int physical = 0;
  if (ioctl(fd, BLKSSZGET, &logical) == 0 && logical >= 512 && logical <= 65536 && (logical & (logical - 1)) == 0)
    disk.sectorSize = static_cast<uint32_t>(logical);
  if (ioctl(fd, BLKPBSZGET, &physical) == 0) disk.physicalSectorSize = physical;
}

}  // namespace

std::string DecodeDescriptorString(const std::string& text, bool swap) {
  std::string result;
  bool hexOk = !text.empty();
  auto hexValue = [](char c, int& v) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      v = 0;
      return true;
    }
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return false;
    return true;
  };
  for (size_t i = 0; hexOk && i < text.size(); i += 2) {
    int hi = 0, lo = 0;
    if (!hexValue(text[i], hi)) {
      hexOk = false;
      break;
    }
    // An odd last digit stands alone as the high half of its byte.
    if (i + 1 < text.size() && !hexValue(text[i + 1], lo)) {
      hexOk = false;
      break;
    }
    auto byte = static_cast<unsigned char>((hi << 4) | lo);
    if (byte != 0 && !IsPrintable(byte)) {
      hexOk = false;
      break;
    }
    result.push_back(static_cast<char>(byte));
  }
  if (!hexOk) {
    result.clear();
    for (char c : text) {
      if (!IsPrintable(static_cast<unsigned char>(c))) return {};
      result.push_back(c);
    }
  }
  // A NUL decoded from the digits ends the text.
  if (auto nul = result.find('\0'); nul != std::string::npos) result.resize(nul);
  if (swap) {
    for (size_t i = 0; i + 1 < result.size(); i += 2) std::swap(result[i], result[i + 1]);
    // An odd last byte changes places with the terminator: it drops out of the text.
    if (result.size() % 2 == 1) result.pop_back();
  }
  return Trim(result);
}

std::string AtaSerialFromIdentify(const uint8_t* identify512) {
  std::string serial;
  for (int word = 10; word < 20; ++word) {
    uint16_t w = static_cast<uint16_t>(identify512[word * 2] | (identify512[word * 2 + 1] << 8));
    serial.push_back(static_cast<char>(w >> 8));
    serial.push_back(static_cast<char>(w & 0xFF));
  }
  while (!serial.empty() && (serial.back() == ' ' || serial.back() == '\0')) serial.pop_back();
  // Keep the text printable whatever the drive put there.
  for (char& c : serial)
    if (!IsPrintable(static_cast<unsigned char>(c))) c = '?';
  return Trim(serial);
}

int DiscoverDrives(DeviceList& list, OutputSink* out, PartitionDetector detect, const DiscoveryRoots& roots) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(roots.sysBlock, ec)) {
    std::string name = entry.path().filename().string();
    if (IsWholeDiskName(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  if (names.size() > kMaxDrives) names.resize(kMaxDrives);

  int skippedForRights = 0, skippedByPolicy = 0;
  for (size_t index = 0; index < names.size(); ++index) {
    const std::string& name = names[index];
    fs::path sys = fs::path(roots.sysBlock) / name;
    DiskInfo disk;
    disk.kind = Drive;
    disk.devicePath = roots.devDir + "/" + name;
    disk.sectorSize = 512;

    {
      ScopedDisk opened(&disk);
      if (!opened.ok()) {
        // EACCES is the file's rights; EPERM comes from a policy above them (a container's
        // device rules, a security module), which running as root does not change.
        if (errno == EACCES && geteuid() != 0) ++skippedForRights;
        else if (errno == EACCES || errno == EPERM) ++skippedByPolicy;
        continue;
      }
      DiskHandle& h = *opened.handle();
      disk.vendorId = ReadSysText(sys / "device" / "vendor");
      disk.productId = ReadSysText(sys / "device" / "model");
      disk.productRevision = ReadSysText(sys / "device" / "rev");
      std::string serial = ReadSysText(sys / "device" / "serial");
      if (serial.empty()) serial = ReadSysText(sys / "serial");
      disk.serialNumber = serial;
      disk.displayName =
          disk.vendorId + disk.productId + disk.serialNumber + disk.productRevision + std::to_string(index);
      std::string ataSerial;
      if (ReadIdentifySerial(h.osHandle, ataSerial)) disk.serialNumber = ataSerial;
      ReadKernelSectorSizes(h.osHandle, disk);

      // Detection runs before the size is known, as it always has for drives: a disk without
      // a table is then probed over zero sectors and kept only when a file system is found.
      if (detect) detect(disk, &h);

      disk.sizeBytes = SizeOfOpenFile(h.osHandle);
      if (disk.sizeBytes == 0)
        PostOutputLine(out, "error", disk.devicePath + ": the size of the drive cannot be read", kError);
      struct hd_geometry geo {};
      if (ioctl(h.osHandle, HDIO_GETGEO, &geo) == 0) {
        disk.tracksPerCylinder = geo.heads;
        disk.sectorsPerTrack = geo.sectors;
        disk.cylinders = geo.cylinders;
      }
    }  // the drive is closed before its record moves into the list
    list.push_back(std::move(disk));
  }
  if (skippedForRights > 0)
    PostOutputLine(out, "information",
                   std::to_string(skippedForRights) +
                       " drive(s) skipped: no permission to read them (run as root or join the disk group)",
                   kInfo);
  if (skippedByPolicy > 0)
    PostOutputLine(out, "information",
                   std::to_string(skippedByPolicy) +
                       " drive(s) skipped: the system refused to open them (Operation not permitted): a container "
                       "or a security policy keeps this program from the drives, whatever its user",
                   kInfo);

  // Mounted partitions are named after their mount point. A partition's parent disk is the
  // folder above it in sysfs; its start comes in 512-byte units.
  std::ifstream mi(roots.mountInfo);
  std::string line;
  std::vector<std::string> seenSources;
  while (std::getline(mi, line)) {
    std::istringstream ls(line);
    std::string field, mountPoint;
    std::vector<std::string> fields;
    while (ls >> field) fields.push_back(field);
    auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || dash + 2 >= fields.end()) continue;
    mountPoint = fields[4];
    std::string source = *(dash + 2);
    if (source.rfind("/dev/", 0) != 0) continue;
    if (std::find(seenSources.begin(), seenSources.end(), source) != seenSources.end()) continue;
    seenSources.push_back(source);
    std::string part = source.substr(5);
    fs::path classEntry = fs::path(roots.sysClassBlock) / part;
    std::string startText = ReadSysText(classEntry / "start");
    if (startText.empty()) continue;
    fs::path real = fs::weakly_canonical(classEntry, ec);
    if (ec) continue;
    std::string parent = real.parent_path().filename().string();
    int64_t start = 0;
    try {
      start = static_cast<int64_t>(std::stoull(startText)) * 512;
    } catch (...) {
      continue;
    }
    // mountinfo escapes blanks in paths as octal.
    std::string decoded;
    for (size_t i = 0; i < mountPoint.size(); ++i) {
      if (mountPoint[i] == '\\' && i + 3 < mountPoint.size() && std::isdigit(static_cast<unsigned char>(mountPoint[i + 1]))) {
        decoded.push_back(static_cast<char>(std::stoi(mountPoint.substr(i + 1, 3), nullptr, 8)));
        i += 3;
      } else {
        decoded.push_back(mountPoint[i]);
      }
    }
    for (auto& disk : list) {
      if (disk.kind != Drive || disk.devicePath != roots.devDir + "/" + parent) continue;
      for (auto& p : disk.partitions)
        if (p.startOffset == start) p.name = decoded;
      break;
    }
  }
  return 1;
}

Status AddImageFile(const std::string& path, DeviceList& list, PartitionDetector detect, uint32_t sectorSize) {
  DiskInfo disk;
  disk.kind = ImageFile;
  disk.devicePath = path;
  disk.displayName = path;
  disk.serialNumber = "vmdk";
  disk.sectorSize = 512;

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int why = errno;
    return {OpenFailureCode(why), std::strerror(why)};
  }
  if (S_ISDIR(st.st_mode)) return {StatusCode::kInvalidArgument, "is a directory, not an image file or a device"};
  // A container is chosen by what the file holds; opening it once here says what is wrong with
  // it (a missing segment, no library) before the reader meets it.
  if (const ContainerKind kind = DetectContainer(path); kind != kContainerNone) {
    std::unique_ptr<ContainerImage> image;
    ContainerFacts facts;
    if (Status opened = OpenContainer(path, kind, image, &facts); !opened.ok()) return opened;
    disk.container = kind;
    disk.containerFiles = std::move(facts.files);
    disk.containerInfo = std::move(facts.info);
    if (facts.sectorSize == 512 || facts.sectorSize == 4096) disk.sectorSize = facts.sectorSize;
  }
  {
    ScopedDisk opened(&disk);
    if (!opened.ok()) {
      const int why = errno;
      return {OpenFailureCode(why), std::strerror(why)};
    }
    disk.sizeBytes = SizeOfOpenDisk(opened.handle());
    if (S_ISBLK(st.st_mode)) {
      // A block or loop device is a drive, whatever path named it.
      disk.kind = Drive;
      disk.serialNumber.clear();
      ReadKernelSectorSizes(opened.handle()->osHandle, disk);
    }
    if (sectorSize != 0) {
      disk.sectorSize = sectorSize;
      disk.sectorSizeFixed = true;
    }
    if (detect) detect(disk, opened.handle());
  }  // closed before the record moves into the list
  list.push_back(std::move(disk));
  return Status::Ok();
}

}  // namespace delver
