// The one check every writer makes before its work starts: a destination must never be the
// storage under examination, nor a device, and must be creatable.
#pragma once

#include <string>
#include <vector>

#include "report/status.h"
#include "storage/records.h"

namespace delver {

enum class OutputKind {
  kFile,    // a new file (a scan information file, an image copy, a log...)
  kFolder,  // a folder files are written into (made when missing, merged into when present)
};

struct OutputRules {
  OutputKind kind = OutputKind::kFile;
  bool replace = false;  // an existing file may be replaced (--force, or the user said yes)
};

// Why path must not be written, or empty when it may be. Refused: any block or character
// device; anything that is, or resolves to (same device and inode after following links),
// a file or device this process has opened for reading, one of sources (paths of devices
// being read, which need not be open yet), a member of a RAID set or logic volume among them,
// or the file behind a loop device among them; a folder on a file system that lives on a
// device being read (a mounted partition of the examined disk). For a file also: an existing
// file unless rules.replace, a folder of that name, a missing or unwritable parent folder.
// For a folder: a file of that name, a missing or unwritable parent, an unwritable folder.
// Ok when it may; otherwise the code (kAlreadyExists for an existing file the rules do not
// replace) and a message naming the path and the system's reason.
Status OutputRefusal(const std::string& path, const OutputRules& rules,
                          const std::vector<std::string>& sources = {});

// The paths a device reads from: its own path, its RAID members, its logic-volume members.
std::vector<std::string> SourcePaths(const DiskInfo& disk);
std::vector<std::string> SourcePaths(const DeviceList& devices);

// Records a descriptor opened for reading, so that no later output can name it. Cheap;
// called by every open of a device or image.
void NoteSourceOpened(int fd);

}  // namespace delver
