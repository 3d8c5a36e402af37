// Disk images held in container files: EnCase evidence files (E01/Ex01/S01), split raw
// images, VMDK, VHD/VHDX and QCOW2. The reader sees the disk they hold, never the container's
// own bytes. The kind is chosen by content; only split raw images, which have none, go by name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "report/status.h"
#include "storage/records.h"

namespace delver {

// The disk held in an opened container. Reads come from one thread at a time per object
// (each DiskHandle opens its own).
class ContainerImage {
 public:
  virtual ~ContainerImage() = default;
  // Bytes of the disk held.
  virtual uint64_t Size() const = 0;
  // Reads up to length bytes at offset into out; fewer at the end of the disk. *failed says
  // that a read error (or a checksum mismatch of the container) stopped the read; the bytes
  // returned before it are good.
  virtual uint32_t Read(uint8_t* out, uint32_t length, uint64_t offset, bool* failed) = 0;
};

// What a container says of itself once opened: the files it reads, its sector size when it
// records one, and acquisition details (examiner, case number, hashes) in the container's order.
struct ContainerFacts {
  std::vector<std::string> files;
  uint32_t sectorSize = 0;
  std::vector<std::pair<std::string, std::string>> info;
};

// The kind of the file at path, from its first and last bytes (and, for a split raw image, its
// name and its siblings). kContainerNone for a plain file or device; a read error also gives
// kContainerNone (the plain reader then reports it).
ContainerKind DetectContainer(const std::string& path);

// Opens the container at path as kind. kUnsupported when this build lacks the kind's library,
// kNotFound for a missing segment, extent, parent or backing file, kDamaged for a container
// its library refuses; the message says which file and why.
Status OpenContainer(const std::string& path, ContainerKind kind, std::unique_ptr<ContainerImage>& image,
                     ContainerFacts* facts = nullptr);

// "E01", "split raw", "VMDK", "VHD", "VHDX", "QCOW2"; "" for kContainerNone.
const char* ContainerName(ContainerKind kind);

// Whether this build reads the kind (split raw always; the others need their library).
bool ContainerSupported(ContainerKind kind);

// The pieces of a split raw image that starts at path ("disk.001", "disk.aa"), in order; empty
// when path does not name the first piece of a set of two or more. missing receives the name
// of a piece absent before a later one (a gap in the set).
std::vector<std::string> SplitRawPieces(const std::string& path, std::string* missing = nullptr);

}  // namespace delver
