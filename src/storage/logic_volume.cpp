#include "storage/logic_volume.h"
#include "storage/output_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "storage/raid_grid.h"
#include "storage/reader.h"
#include "storage/virtual_raid.h"

namespace delver {

namespace {

constexpr const char* kTitle = "Logic Volume";

bool OpensDirectly(const DiskInfo* d) { return d != nullptr && (d->kind == Drive || d->kind == ImageFile); }

// Reads from one extent's member through a handle of its own kind: the extent's descriptor
// for a drive or image, the member's own rows for a virtual RAID.
uint32_t ReadExtent(const VolumeExtent& e, uint8_t* out, uint32_t length, uint64_t memberOffset) {
  if (e.device == nullptr || length == 0) return 0;
  DiskHandle h;
  h.disk = e.device;
  h.osHandle = OpensDirectly(e.device) ? e.osHandle : -1;
  return ReadDisk(&h, out, length, memberOffset);
}

}  // namespace

Status AddLogicVolume(DeviceList& list, const std::vector<LogicVolumeRow>& rows, OutputSink* out,
                      PartitionDetector detect, DiskInfo** created) {
  // Each refusal is said in a line and returned with the same words.
  auto refuse = [&](StatusCode code, const std::string& why, OutputLevel level = kError) {
    PostOutputLine(out, kTitle, why, level);
    return Status(code, why);
  };
  if (rows.empty()) return refuse(StatusCode::kInvalidArgument, "No paramer", kWarning);
  DiskInfo volume;
  volume.kind = LogicVolume;
  for (const auto& row : rows) {
    DiskInfo* device = FindDevice(list, row.device);
    if (device == nullptr) return refuse(StatusCode::kNotFound, row.device + ": no such device in the device list");
    VolumeExtent e;
    e.device = device;
    if (!ParseDecimal64(row.start, e.start) || !ParseDecimal64(row.size, e.length))
      return refuse(StatusCode::kInvalidArgument, row.device + ": the start \"" + row.start + "\" and size \"" +
                                                      row.size + "\" must be decimal byte counts");
    uint64_t end;
    if (__builtin_add_overflow(e.start, e.length, &end) ||
        __builtin_add_overflow(volume.sizeBytes, e.length, &volume.sizeBytes))
      return refuse(StatusCode::kInvalidArgument, row.device + ": the range passes the largest byte offset");
    // A piece holds only what its member has: a range past the member's end would make a
    // volume of exabytes whose every read fails.
    if (device->sizeBytes != 0 && end > device->sizeBytes)
      return refuse(StatusCode::kInvalidArgument,
                    row.device + ": the range from byte " + row.start + " of " + row.size +
                        " bytes passes the end of the device (" + std::to_string(device->sizeBytes) + " bytes)");
    volume.volumeExtents.push_back(e);
  }
  const std::string number = std::to_string(list.size());
  volume.devicePath = volume.displayName = "Logic Volume" + number;
  volume.serialNumber = number;
  volume.sectorSize = 512;

  // Opened by hand rather than through ScopedDisk: a failed open names the member at fault.
  DiskHandle h;
  h.disk = &volume;
  std::string failedPath;
  int error = 0;
  if (OpenLogicVolume(volume, 1, &failedPath, &error) != 1) return VirtualDeviceNotOpened(out, volume, failedPath, error);
  if (detect) detect(volume, &h);
  CloseDisk(&h);
  list.push_back(std::move(volume));
  if (created) *created = &list.back();
  return Status::Ok();
}

int OpenLogicVolume(DiskInfo& disk, int open, std::string* failedPath, int* error) {
  if (open == 0) {
    for (auto& e : disk.volumeExtents) {
      if (OpensDirectly(e.device)) {
        if (e.osHandle >= 0) ::close(e.osHandle);
        e.osHandle = -1;
      } else if (e.device != nullptr && e.device->kind == VirtualRaid) {
        DiskHandle member;
        member.disk = e.device;
        OpenDisk(&member, 0, 0);
      }
    }
    return 1;
  }
  // On a failure everything this call opened is closed again: the caller closes nothing
  // after a failed open.
  std::vector<VolumeExtent*> openedNow;
  std::vector<DiskInfo*> raidsNow;
  auto undo = [&] {
    for (VolumeExtent* e : openedNow) {
      ::close(e->osHandle);
      e->osHandle = -1;
    }
    for (DiskInfo* raid : raidsNow) {
      DiskHandle member;
      member.disk = raid;
      OpenDisk(&member, 0, 0);
    }
  };
  for (auto& e : disk.volumeExtents) {
    if (OpensDirectly(e.device)) {
      if (e.osHandle >= 0) continue;
      e.osHandle = ::open(e.device->devicePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
      NoteSourceOpened(e.osHandle);
      if (e.osHandle < 0) {
        if (failedPath) *failedPath = e.device->devicePath;
        if (error) *error = errno;
        undo();
        return 0;
      }
      openedNow.push_back(&e);
    } else if (e.device != nullptr && e.device->kind == VirtualRaid &&
               std::find(raidsNow.begin(), raidsNow.end(), e.device) == raidsNow.end()) {
      DiskHandle member;
      member.disk = e.device;
      std::string raidPath;
      int raidError = 0;
      if (OpenVirtualRaid(*e.device, 1, &raidPath, &raidError) != 1) {
        if (failedPath) *failedPath = raidPath.empty() ? e.device->displayName : raidPath;
        if (error) *error = raidPath.empty() ? ENODEV : raidError;
        undo();
        return 0;
      }
      raidsNow.push_back(e.device);
    }
    // A logic volume inside a logic volume is not opened, so it reads nothing.
  }
  return 1;
}

uint32_t ReadLogicVolume(DiskInfo& disk, void* buffer, uint32_t length, uint64_t offset) {
  if (buffer == nullptr || length == 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t begin = 0;
  size_t i = 0;
  for (; i < disk.volumeExtents.size(); ++i) {
    const auto& e = disk.volumeExtents[i];
    if (offset - begin < e.length && offset >= begin) break;
    begin += e.length;
  }
  if (i == disk.volumeExtents.size()) return 0;

  uint64_t inExtent = offset - begin;
  uint32_t done = 0;
  for (; i < disk.volumeExtents.size() && done < length; ++i, inExtent = 0) {
    const auto& e = disk.volumeExtents[i];
    if (e.length == 0) continue;
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(e.length - inExtent, length - done));
    const uint32_t got = ReadExtent(e, out + done, want, e.start + inExtent);
    if (got == 0) return 0;
    done += got;
    if (got < want) return done;  // the member ends before the extent does
  }
  return done;  // past the last extent: the bytes up to its end
}

}  // namespace delver
