// A file that carries its real name only once it is complete.
//
// Every output (a recovered file, an image copy, a scan information file, a log) is written
// under a temporary name in its own folder and renamed to its name only when all its bytes
// are written. An interrupted or failed file therefore never looks whole: it is removed, or
// kept as NAME.incomplete when the caller asks for it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace delver {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file for path (in path's folder). False with errno set.
  bool Create(const std::string& path);
  // The same for name inside the open folder dirFd (which must outlive this object).
  bool CreateIn(int dirFd, const std::string& name);

  int fd() const { return fd_; }
  // A stdio stream over the file (made on first use; Commit flushes and closes it).
  std::FILE* stream();
  // Writes all bytes (looping over short writes). False with errno set.
  bool Write(const void* data, size_t length);

  // Closes the file and gives it its name. With replace an existing file of that name is
  // replaced; without it the rename fails with errno EEXIST and the file stays temporary,
  // so the caller may try CommitAs with another name. False with errno set.
  bool Commit(bool replace = false);
  bool CommitAs(const std::string& name, bool replace = false);

  // Gives up the file: removes it, or renames it to NAME.incomplete (a free variant of that
  // name) when keep is set. The name it was kept under, or empty.
  std::string Discard(bool keep = false);

  bool open() const { return fd_ >= 0 || stream_ != nullptr; }
  const std::string& name() const { return name_; }

 private:
  bool CloseHandle();
  int dirFd_ = -1;         // the folder the file is in
  bool ownDir_ = false;    // dirFd_ was opened here
  int fd_ = -1;
  std::FILE* stream_ = nullptr;
  std::string name_;       // final name inside the folder
  std::string tempName_;   // temporary name inside the folder
};

// Renames from to to inside dirFd without ever replacing an existing to (EEXIST then).
bool RenameNoReplace(int dirFd, const std::string& from, const std::string& to);

}  // namespace delver
