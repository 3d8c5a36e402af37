// A file or drive under examination, opened read-only for a short look and closed by its owner.
#pragma once

#include <cstdint>
#include <string>

#include "report/status.h"

namespace delver {

class SourceFile {
 public:
  SourceFile() = default;
  SourceFile(SourceFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  SourceFile& operator=(SourceFile&& other) noexcept;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile() { Close(); }

  // Opens path read-only (never as a controlling terminal) and records it as a source, so
  // that no output can name it. The failure carries the system's reason (not the path) and
  // the code OpenFailureCode gives.
  Status Open(const std::string& path);

  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Size of the file or device in bytes (0 when unknown or not open).
  uint64_t Size() const;
  // ReadHandle on the descriptor: the byte count read, short at the end.
  uint32_t Read(void* buffer, uint32_t length, uint64_t offset) const;
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace delver
