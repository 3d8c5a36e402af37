// The virtual devices (RAID sets and logic volumes), read through OpenDisk/ReadDisk like any
// other device; they read their members through the reader again.
#pragma once

#include "storage/logic_volume.h"
#include "storage/virtual_raid.h"
