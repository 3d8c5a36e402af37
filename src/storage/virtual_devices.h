// Seams for the virtual devices (RAID sets and logic volumes). They open and read their
// members through OpenDisk/ReadDisk again; until their layouts are built they read nothing.
#pragma once

#include <cstdint>

#include "storage/records.h"

namespace delver {

int OpenVirtualRaid(DiskInfo& disk, int open);
uint32_t ReadVirtualRaid(DiskInfo& disk, void* buffer, uint32_t length, uint64_t offset);

int OpenLogicVolume(DiskInfo& disk, int open);
uint32_t ReadLogicVolume(DiskInfo& disk, void* buffer, uint32_t length, uint64_t offset);

}  // namespace delver
