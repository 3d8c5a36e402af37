// One view of an analysed tree for every front end, whatever the file-system family.
//
// The analysers keep their own entry types (Ext, ReiserFS, XFS); every one of them begins
// with the same head (kind, times, parent). What listing, walking, reading and recovering
// need beyond the head (name, size, id, children, mode, contents) is answered here, so that
// ls, cat, recover and the window's tree sit on one implementation each.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/content.h"
#include "analysis/fs_analysis.h"
#include "common/range_set.h"
#include "report/status.h"
#include "storage/reader.h"

namespace delver {

// An entry of any family, by the head all of them begin with.
using ResultEntry = FileEntryHead;

// What a file the file system keeps for itself is (ResultView::Reserved). Its name
// (ReservedRoleName) is what listings note beside it; recovering everything leaves such
// files out unless they are asked for by name or id.
enum class ReservedRole : uint8_t {
  kNone = 0,
  kBadBlocks,
  kQuota,
  kBootLoader,
  kUndeleteFolder,
  kResize,
  kJournal,
  kExclude,
  kReplica,
};
// "resize inode", "journal", ...; null for kNone.
const char* ReservedRoleName(ReservedRole role);

// The key the family's "Root" folder is stored under: Ext inode 2, ReiserFS object id 2, the
// XFS root inode of the superblock (128 for a partition the scan found, whose tree is built
// below the root of a default layout); 0 for a family without one.
uint64_t RootKey(const FsAnalysis& analysis);

// Runs the analyser of the partition's family (Ext2/3/4, ReiserFs, Xfs, FILETYPE). False, without
// touching the analysis, when no analyser reads that type.
bool AnalysePartition(FsAnalysis& analysis);

class ResultView {
 public:
  // The result of the family named by analysis.partition's file-system type.
  explicit ResultView(FsAnalysis& analysis);

  ResultFamily family() const { return family_; }
  FsAnalysis& analysis() const { return analysis_; }

  // Whether the analysis produced any entry.
  bool Empty() const;
  // The top folders in the order they are shown: "Root", then "Extra Found Files".
  std::vector<ResultEntry*> TopFolders() const;
  // The entry stored under an id (inode number or object id); null when there is none.
  ResultEntry* FindById(uint64_t id) const;

  uint64_t Id(const ResultEntry& e) const;
  const std::string& Name(const ResultEntry& e) const;
  // The name's bytes as stored on disk where decoding changed them; empty otherwise.
  const std::string& RawName(const ResultEntry& e) const;
  uint64_t Size(const ResultEntry& e) const;
  // The inode or stat-data mode; 0 for entries the analysis made up.
  uint16_t Mode(const ResultEntry& e) const;
  // Shown as a folder: a folder by its mode (or kind, when made up), or holding children.
  bool IsFolder(const ResultEntry& e) const;
  bool IsDeleted(const ResultEntry& e) const { return IsDeletedKind(e.entryKind); }
  bool IsSymlink(const ResultEntry& e) const { return (Mode(e) & 0xF000) == 0xA000; }
  // How many names the file has (hard links); 1 where the family does not say.
  uint32_t LinkCount(const ResultEntry& e) const;
  // "folder", "file" or "other" (symbolic links, devices, pipes, sockets), from the mode;
  // entries made up by the analysis (no mode) and unknown modes go by their kind.
  const char* KindName(const ResultEntry& e) const;

  // Whether the entry's facts (size, times, where its blocks are) come from an older copy of
  // its inode kept in the file system's journal rather than from the inode as it is now;
  // *transaction receives the journal transaction of that copy.
  bool FromJournal(const ResultEntry& e, uint32_t* transaction = nullptr) const;
  // Where a deleted entry's facts come from: "journal" (an Ext journal copy), "log" (an XFS
  // log copy of its inode), "inode" (the freed inode alone: its size is not known); null for
  // entries read as they stand.
  const char* RestoredFrom(const ResultEntry& e) const;
  // ReiserFS: whether a deleted entry was read from an older copy of a leaf in a block the
  // bitmap marks free (FromJournal: a copy in the journal area).
  bool FromFreeLeaf(const ResultEntry& e) const {
    return family_ == ResultFamily::kReiser && (e.sideFacts & kFromFreeLeaf) != 0;
  }
  // A file the file system keeps for itself rather than for its users: Ext's reserved inodes
  // below the first ordinary one (bad blocks, quota, boot loader, undelete folder, resize,
  // journal, exclude, replica), the ReiserFS journal area. kNone for every other entry.
  ReservedRole Reserved(const ResultEntry& e) const;
  // Whether the entry's own metadata (its inode) lies in a range of the device that could
  // not be read: what is shown of it beyond its name may be missing.
  bool MetadataUnreadable(const ResultEntry& e) const;
  // A carved file whose structure could not be followed to its end.
  bool Incomplete(const ResultEntry& e) const { return family() == ResultFamily::kType && (e.sideFacts & kIncomplete); }
  // How many entries of the tree are so marked.
  uint64_t CountMetadataUnreadable() const;

  size_t ChildCount(const ResultEntry& folder) const;
  ResultEntry* Child(const ResultEntry& folder, size_t index) const;
  // The name a child has in this folder (a hard-linked file has one per folder), shown and
  // as stored (empty when the shown name is the stored one).
  const std::string& ChildName(const ResultEntry& folder, size_t index) const;
  const std::string& ChildRawName(const ResultEntry& folder, size_t index) const;

  // Streams the first min(size, limit) bytes of a file to sink, holes as zeros; h must be
  // open on the analysis' disk. claimedNodes (optional) is shared by the reads of one run
  // (see ReadExtFile). Returns report.Complete().
  bool ReadContents(DiskHandle& h, const ResultEntry& e, const ContentSink& sink, ContentReport& report,
                    uint64_t limit = UINT64_MAX, RangeSet* claimedNodes = nullptr) const;
  // Owner, group, access time and (where the family keeps one) creation time: read again
  // from the inode for Ext and XFS, kept from the stat data for ReiserFS. False for entries
  // the analysis made up and inodes that cannot be read.
  bool ReadStat(DiskHandle& h, const ResultEntry& e, EntryStat& stat) const;
  // Whether a file as it stands holds fewer blocks than its size needs (holes), from what
  // ReadStat gave. Deleted files are never called so: freeing releases their blocks.
  bool Sparse(const ResultEntry& e, const EntryStat& stat) const;
  // The extended attributes the family stores for the entry (Ext in-inode and block
  // attributes, XFS short-form and single-leaf attribute forks). False when the inode
  // cannot be read; what exists but cannot be given is counted in out.unreadable.
  bool ReadXattrs(DiskHandle& h, const ResultEntry& e, XattrList& out) const;
  // A symbolic link's target; empty with a reason in *error when it cannot be read.
  std::string ReadSymlinkTarget(DiskHandle& h, const ResultEntry& e, std::string* error = nullptr) const;

 private:
  FsAnalysis& analysis_;
  ResultFamily family_;
};

// The viewer's buffer: opens the device, sizes the buffer (the file size, cut to 500 MiB)
// and fills it with the file's bytes. kCannotOpen when the device could not be opened (an
// error line goes to the analysis' output sink); kDamaged when the inode no longer points at
// the file's data (size is 0, the buffer is empty and a warning line says why).
// report (optional) receives what the read found.
Status PrepareContentBuffer(uint64_t& size, FsAnalysis& analysis, const ResultEntry& entry,
                            std::vector<uint8_t>& buffer, ContentReport* report = nullptr);

}  // namespace delver
