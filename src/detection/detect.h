// Partition tables, disk labels and file-system recognition.
#pragma once

#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "storage/reader.h"
#include "storage/records.h"

namespace delver {

// The most regions one detection examines on a device. Real tables name a few dozen; a
// crafted one can name hundreds of thousands, each costing a probe read. The regions beyond
// are counted in DiskInfo::regionsNotExamined.
constexpr uint32_t kMaxDetectedRegions = 4096;

// Classifies the first sectors of an open device and appends one PartInfo per region that
// holds a file system (MBR with extended chain, GPT, Apple partition map, UnixWare slices;
// nothing for LVM2 and Sun labels). Sets noPartitionTable and regionsNotExamined. 1 after
// classification, 0 when the first read fails.
int DetectPartitions(DiskInfo& disk, DiskHandle* h);

// Probes the region [first sector, first sector + count) and appends at most one PartInfo
// named "Partition%d" with counter, incrementing counter when it appends. 0 when nothing of
// the probe buffer can be read; a region near the end of the device that reads short is
// probed with the unread rest zero.
int ProbeVolume(DiskHandle* h, DiskInfo& disk, uint64_t firstSector, uint64_t sectorCount, int& counter);

// Runs the file-system recognisers on the probe buffer read at byte offset start (any byte
// offset), filling p's fsType and parameters as ProbeVolume does; VxFS and JFS are tried only
// with allTypes. False, leaving p as it was, when nothing is recognised or nothing can be read
// (readable is then false).
bool RecogniseAt(DiskHandle* h, const DiskInfo& disk, uint64_t start, PartInfo& p, bool allTypes, bool* readable = nullptr);

// Volume label of a FAT32, NTFS, FAT16 or exFAT volume starting at byte start; empty when
// none is found or a read fails.
std::string ReadVolumeLabel(DiskHandle* h, const std::string& fsType, uint64_t start);

// Validators. Each takes the bytes from the start of the structure named (boot sector,
// volume header, superblock) and never reads outside them.
bool CheckFat32BootSector(Bytes b);
bool CheckFat16BootSector(Bytes b);
bool CheckExfatBootSector(Bytes b);
bool CheckVmfsHeader(Bytes v);
bool CheckHfsHeader(Bytes h);
bool CheckReiserMagic(Bytes r);
bool CheckExtSuperblock(Bytes e);
bool CheckXfsSuperblock(Bytes x);  // needs 1028 bytes from the superblock on (AGF, AGI)
bool CheckVxfsSuperblock(Bytes w);
bool CheckJfsSuperblock(Bytes j);
// A 1024-byte MFT record; on success the update-sequence fix-up is applied in place.
bool CheckNtfsFileRecord(uint8_t* record, size_t length);

}  // namespace delver
