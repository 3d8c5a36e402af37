// The analysis context of one folder tree and the entries of its result.
//
// Every inode or object found becomes one entry in an ordered map keyed by its inode number
// or object id; folders hold plain references to their children. Map nodes never move once
// inserted, so those references and the handles the views keep stay valid until the map is
// cleared by the next analysis of the same family.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/entry_map.h"
#include "common/range_set.h"
#include "storage/records.h"
#include "report/cancel.h"
#include "report/output.h"
#include "report/prompt.h"

namespace delver {

// Bits of FsAnalysis::options.
constexpr uint8_t kComputeGroupTable = 0x01;  // compute Ext group table by formula
constexpr uint8_t kUtf8Names = 0x02;          // decode on-disk names as UTF-8

// entryKind values.
enum EntryKind : uint8_t {
  kKindUnknown = 0,
  kKindDeletedFolder = 1,
  kKindDeletedFile = 2,
  kKindFolder = 3,
  kKindFile = 4,
  kKindOther = 5,
};

inline bool IsFolderKind(uint8_t kind) { return kind == kKindFolder || kind == kKindDeletedFolder; }
inline bool IsDeletedKind(uint8_t kind) { return kind == kKindDeletedFolder || kind == kKindDeletedFile; }

// extentLayout values of an ExtEntry.
constexpr uint8_t kLayoutBlockMap = 0;
constexpr uint8_t kLayoutExtentLeaves = 5;
constexpr uint8_t kLayoutExtentIndex = 6;

// Synthetic folder keys.
constexpr uint64_t kExtraFoundFilesKey = 0;
// The XFS tree built from what a partition scan found hangs below inode 128, the root of a
// default layout (the scan reads no superblock of its own).
constexpr uint64_t kXfsScanRootKey = 128;
constexpr uint64_t kExtRootKey = 2;

struct GroupInfo {
  // Block numbers within the file system (64-bit: the 64bit feature has high halves).
  uint64_t blockBitmap = 0;
  uint64_t inodeBitmap = 0;
  uint64_t inodeTable = 0;
  uint16_t flags = 0;  // bg_flags: 0x2 block bitmap not initialised (every block free)
};

// Superblock facts the Ext analyser needs beyond what detection records in the PartInfo:
// descriptor size and the 64bit, meta_bg and inline-data features, the true group count.
// Filled by ReadExtFacts at the start of an Ext analysis; valid stays false when neither
// the primary superblock nor the copy in group 1 can be read and agrees with the PartInfo.
struct ExtFacts {
  bool valid = false;
  uint64_t superblockPosition = 0;  // absolute device position of the superblock used
  uint64_t blocksCount = 0;         // with the high half when the 64bit feature is set
  uint32_t inodesCount = 0;
  uint32_t firstDataBlock = 0;
  uint32_t blocksPerGroup = 0;
  uint32_t inodesPerGroup = 0;
  uint32_t inodeSize = 0;
  uint32_t featureCompat = 0;
  uint32_t featureIncompat = 0;
  uint32_t featureRoCompat = 0;
  uint32_t descSize = 32;           // group descriptor stride
  uint32_t reservedGdtBlocks = 0;
  uint32_t firstMetaBg = 0;
  uint32_t logGroupsPerFlex = 0;    // flex_bg: 2^this groups share one place for their tables
  uint32_t clusterShift = 0;        // bigalloc: a bitmap bit stands for 2^this blocks
  uint32_t backupGroups[2] = {0, 0};  // sparse_super2

  bool Has64Bit() const { return (featureIncompat & 0x80) != 0; }
  bool HasMetaBg() const { return (featureIncompat & 0x10) != 0; }
  bool HasInlineData() const { return (featureIncompat & 0x8000) != 0; }
  bool HasFlexBg() const { return (featureIncompat & 0x200) != 0; }
  // Number of block groups: ceil((blocks - first data block) / blocks per group).
  uint64_t GroupCount() const {
    if (blocksPerGroup == 0 || blocksCount <= firstDataBlock) return 0;
    return (blocksCount - firstDataBlock + blocksPerGroup - 1) / blocksPerGroup;
  }
};

struct ExtExtent {
  uint32_t logical = 0;
  uint64_t physical = 0;
  uint16_t length = 0;  // stored value; above 32768 marks an unwritten extent
};

// Where a ReiserFS fact was read: the live tree, or an older copy of a leaf (a block the
// bitmap marks free, or the journal area) holding an object the tree no longer has.
enum ReiserSource : uint8_t { kReiserLive = 0, kReiserFreeLeaf = 1, kReiserJournalCopy = 2 };

// Kept packed: a file system of millions of objects holds one of each per object until the
// entries are built from them.
struct ReiserStat {
  uint64_t size = 0;
  uint32_t changeTime = 0;
  uint32_t modifyTime = 0;
  uint32_t accessTime = 0;
  uint32_t uid = 0, gid = 0;
  uint32_t transaction = 0;  // journal transaction of the copy (kReiserJournalCopy)
  uint16_t mode = 0;  // stat-data mode (file type in the top four bits)
  uint8_t kind = 0;
  uint8_t source = kReiserLive;
};

struct ReiserItemRef {
  uint64_t fileOffset = 0;
  uint64_t devicePosition = 0;
  uint32_t length = 0;
  uint32_t transaction = 0;
  uint8_t kind = 0;  // 1 direct item, 0 indirect item
  uint8_t source = kReiserLive;
};

// One data item of a ReiserFS file: where its body lies and which file offset its key names.
// Packed to 20 bytes: a file system holds one per small file, all of them kept.
#pragma pack(push, 4)
struct ReiserRun {
  uint32_t kind : 1 = 0;     // 1 direct item (the bytes), 0 indirect item (block numbers)
  uint32_t length : 31 = 0;  // bytes of the item body (a leaf's item, or the journal area)
  uint64_t devicePosition = 0;
  uint64_t fileOffset = 0;  // key offset of the item: file offset + 1
};
#pragma pack(pop)
static_assert(sizeof(ReiserRun) == 20);

// Owner, group, access and creation times of an entry: read again from its inode (Ext, XFS)
// or kept from its stat data (ReiserFS) when a listing or a recovery asks for them.
struct EntryStat {
  uint32_t uid = 0, gid = 0;
  uint32_t accessTime = 0;
  uint32_t createTime = 0;
  bool hasCreateTime = false;  // the family keeps one (large Ext inodes, XFS version 5)
  // Bytes the file holds on disk (its blocks, with the blocks that map them), where the
  // inode says: a sparse file holds fewer than its size, a resize inode a few KiB of 4 GB.
  uint64_t allocatedBytes = 0;
  bool hasAllocated = false;
};

// One extended attribute as setxattr takes it ("user.NAME", value bytes). POSIX ACLs are
// given in the kernel's xattr form whatever form the file system stores them in.
struct ExtendedAttribute {
  std::string name;
  std::string value;
};
struct XattrList {
  std::vector<ExtendedAttribute> items;
  // Attributes that exist but cannot be given: damaged entries, values kept outside the
  // places read (value inodes, remote XFS values, attribute trees), unknown name spaces.
  uint32_t unreadable = 0;
};

// The head every entry layout starts with.
struct FileEntryHead {
  uint8_t entryKind = 0;
  uint8_t linked = 0;  // 2 once appended to some folder's children
  uint8_t extentLayout = 0;
  uint8_t sideFacts = 0;  // kHas... bits: rare facts kept in side tables of the analysis
  uint32_t filterMark = 0;
  uint32_t changeTime = 0;
  uint32_t modifyTime = 0;
  // Key of the parent folder: XFS inode numbers reach past 32 bits. Last, 8-byte aligned
  // after the four 32-bit fields, so the head has no padding.
  uint64_t parentId = 0;
};

// Bits of FileEntryHead::sideFacts.
constexpr uint8_t kHasRawName = 0x01;    // FsAnalysis::extRawNames holds the stored name
constexpr uint8_t kHasLinkNames = 0x02;  // FsAnalysis::linkNames holds further child names
constexpr uint8_t kFromJournal = 0x04;  // extRestored / xfsRestored hold facts of a deleted entry
constexpr uint8_t kMetadataUnreadable = 0x08;  // its inode could not be read: known by name only
// ReiserFS: a deleted object read from an older copy of a leaf in a block the bitmap marks
// free (kFromJournal: from the journal area; FsAnalysis::reiserCopyTransactions has its
// transaction).
constexpr uint8_t kFromFreeLeaf = 0x40;
// A carved file (FILETYPE tree) whose structure could not be followed to its end: its size
// is what its header or the next hit says.
constexpr uint8_t kIncomplete = 0x10;
// ReiserFS: an owner or group id past 16 bits, kept in FsAnalysis::reiserWideIds.
constexpr uint8_t kWideIds = 0x20;
constexpr uint8_t kPassMark = 0x80;      // scratch mark of one pass, cleared when it ends

// One entry of an Ext result. Kept small: a disk of tens of millions of inodes has as many
// entries. Where the blocks of a file are (block pointers, extents, inline data) is read
// again from the inode slot at inodePosition when the contents are wanted (ExtInode).
struct ExtEntry : FileEntryHead {
  uint64_t fileSize = 0;
  uint64_t inodePosition = 0;  // absolute device position of the inode slot; 0 when made up
  std::string entryName;  // UTF-8
  std::vector<ExtEntry*> children;
  uint16_t mode = 0;         // inode mode (file type in the top four bits)
  uint16_t linkCount = 0;
  uint16_t extraNames = 0;   // further folders' names for it (hard links), at most linkCount - 1
  uint8_t usesExtents = 0;   // 0 or 1; a byte beside the 16-bit fields keeps the entry at 104 bytes
};

// A further name of a folder's child (hard links): a hard-linked file is listed in every
// folder that names it, under the name that folder gives it.
struct ChildLinkName {
  uint32_t index = 0;   // into the folder's children
  std::string name;     // UTF-8
  std::string rawName;  // the stored bytes when decoding changed them, else empty
};

// Everything an Ext inode slot says, as the inode scan reads it: the entry's facts plus where
// the file's bytes are. Not kept per entry; LoadExtInode reads it again from the slot.
struct ExtInode {
  uint8_t entryKind = 0;
  uint8_t extentLayout = 0;
  uint32_t usesExtents = 0;
  uint32_t changeTime = 0;
  uint32_t modifyTime = 0;
  uint64_t fileSize = 0;
  uint16_t mode = 0;
  uint16_t linkCount = 0;
  uint32_t inodeFlags = 0;
  uint32_t deletionTime = 0;
  uint64_t allocatedBytes = 0;  // block count x 512
  std::array<uint32_t, 15> blockPointers{};  // block-map inodes
  // The (at most 4) extents held in the inode, without a heap allocation per inode.
  struct ExtentList {
    std::array<ExtExtent, 4> items{};
    uint8_t count = 0;
    void push_back(const ExtExtent& x) {
      if (count < items.size()) items[count++] = x;
    }
    const ExtExtent* begin() const { return items.data(); }
    const ExtExtent* end() const { return items.data() + count; }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const ExtExtent& operator[](size_t i) const { return items[i]; }
  } extents;
  std::string inlineData;    // ext4 inline data (block area, then the system.data attribute)
  uint32_t generation = 0;   // i_generation: a new number each time the slot is reused
};

// What an inode slot held in the newest journal copy in which it was in use, for an entry
// that is deleted now (the kernel cleared its size and block mapping on deletion).
struct ExtRestoredInode {
  ExtInode inode;
  uint32_t transaction = 0;
};

struct ExtJournal;

// One entry of a ReiserFS result. Its data items sit in FsAnalysis::reiserRuns (one table for
// all, ReiserRunsOf), not in the entry: most objects have one.
struct ReiserEntry : FileEntryHead {
  uint64_t fileSize = 0;
  std::string entryName;
  std::vector<ReiserEntry*> children;
  uint32_t firstRun = 0;  // its items: reiserRuns[firstRun, firstRun + runCount), by file offset
  uint32_t runCount = 0;
  uint32_t objectId = 0;  // the key it is stored under
  uint32_t accessTime = 0;  // from the stat data
  // Owner and group from the stat data (FsAnalysis::ReiserOwner): ids past 16 bits wait in a
  // side table (kWideIds), so that the entry stays small.
  uint16_t uid16 = 0, gid16 = 0;
  // Stat-data mode; 0 for entries made from data items alone and for synthetic folders.
  uint16_t mode = 0;
};

// The ReiserFS entries by object id, in id order; several may share one id (an id given again
// after a deletion, copies of an object), kept in the order they came. Entries never move.
//
// Entries added in ascending id order (the build, nearly all of them) are appended to one
// block store at no cost; the few added out of order (made-up folders) wait beside them in
// a sorted list, and walks merge the two. Iteration yields (id, entry) pairs, the entry by
// reference, like a multimap's.
class ReiserEntries {
 public:
  template <bool Const>
  class Iter {
   public:
    using Entry = std::conditional_t<Const, const ReiserEntry, ReiserEntry>;
    using value_type = std::pair<const uint32_t, Entry&>;
    using reference = value_type;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;
    struct Arrow {
      value_type pair;
      const value_type* operator->() const { return &pair; }
    };
    Iter() = default;
    Iter(const ReiserEntries* m, size_t i, size_t j) : m_(m), i_(i), j_(j) {}
    template <bool C = Const, typename = std::enable_if_t<C>>
    Iter(const Iter<false>& o) : m_(o.m_), i_(o.i_), j_(o.j_) {}
    value_type operator*() const {
      Entry* e = Current();
      return value_type(e->objectId, *e);
    }
    Arrow operator->() const { return Arrow{**this}; }
    Iter& operator++() {
      if (TakesMain()) ++i_; else ++j_;
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iter& o) const { return i_ == o.i_ && j_ == o.j_; }
    bool operator!=(const Iter& o) const { return !(*this == o); }

   private:
    template <bool>
    friend class Iter;
    // Equal ids: the block store's first (a late entry came after every stored one of its id).
    bool TakesMain() const {
      return i_ < m_->main_.size() && (j_ >= m_->late_.size() || m_->main_[i_].objectId <= m_->late_[j_]->objectId);
    }
    Entry* Current() const {
      return TakesMain() ? const_cast<Entry*>(&m_->main_[i_]) : const_cast<Entry*>(m_->late_[j_]);
    }
    const ReiserEntries* m_ = nullptr;
    size_t i_ = 0;  // into main_
    size_t j_ = 0;  // into late_
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  ReiserEntries() = default;
  ReiserEntries(const ReiserEntries&) = delete;
  ReiserEntries& operator=(const ReiserEntries&) = delete;

  iterator begin() { return iterator(this, 0, 0); }
  iterator end() { return iterator(this, main_.size(), late_.size()); }
  const_iterator begin() const { return const_iterator(this, 0, 0); }
  const_iterator end() const { return const_iterator(this, main_.size(), late_.size()); }
  size_t size() const { return main_.size() + lateStore_.size(); }  // those waiting for Order() too
  bool empty() const { return size() == 0; }
  void clear() {
    main_ = {};
    lateStore_ = {};
    late_ = {};
  }

  // After the entries of its id.
  iterator emplace(uint32_t id, ReiserEntry entry) {
    entry.objectId = id;
    if (main_.empty() || id >= main_.back().objectId) {
      main_.push_back(std::move(entry));
      return iterator(this, main_.size() - 1, LateLower(id));
    }
    ReiserEntry* e = &lateStore_.emplace_back(std::move(entry));
    size_t at = LateUpper(id);
    late_.insert(late_.begin() + static_cast<std::ptrdiff_t>(at), e);
    return iterator(this, MainUpper(id), at);
  }
  // Many entries out of order at once: each is added unsorted, and walks and lookups miss
  // them until Order() is called.
  ReiserEntry& AddUnordered(uint32_t id, ReiserEntry entry) {
    entry.objectId = id;
    ReiserEntry* e = &lateStore_.emplace_back(std::move(entry));
    unordered_.push_back(e);
    return *e;
  }
  void Order() {
    if (unordered_.empty()) return;
    late_.insert(late_.end(), unordered_.begin(), unordered_.end());
    unordered_ = {};
    std::stable_sort(late_.begin(), late_.end(),
                     [](const ReiserEntry* a, const ReiserEntry* b) { return a->objectId < b->objectId; });
  }

  iterator lower_bound(uint32_t id) { return iterator(this, MainLower(id), LateLower(id)); }
  const_iterator lower_bound(uint32_t id) const { return const_iterator(this, MainLower(id), LateLower(id)); }
  iterator upper_bound(uint32_t id) { return iterator(this, MainUpper(id), LateUpper(id)); }
  const_iterator upper_bound(uint32_t id) const { return const_iterator(this, MainUpper(id), LateUpper(id)); }
  std::pair<iterator, iterator> equal_range(uint32_t id) { return {lower_bound(id), upper_bound(id)}; }
  std::pair<const_iterator, const_iterator> equal_range(uint32_t id) const { return {lower_bound(id), upper_bound(id)}; }
  iterator find(uint32_t id) {
    auto it = lower_bound(id);
    return it != end() && it->first == id ? it : end();
  }
  const_iterator find(uint32_t id) const {
    auto it = lower_bound(id);
    return it != end() && it->first == id ? it : end();
  }
  size_t count(uint32_t id) const { return MainUpper(id) - MainLower(id) + LateUpper(id) - LateLower(id); }

 private:
  size_t MainLower(uint32_t id) const {
    return static_cast<size_t>(std::lower_bound(main_.begin(), main_.end(), id,
                                                [](const ReiserEntry& e, uint32_t k) { return e.objectId < k; }) -
                               main_.begin());
  }
  size_t MainUpper(uint32_t id) const {
    return static_cast<size_t>(std::upper_bound(main_.begin(), main_.end(), id,
                                                [](uint32_t k, const ReiserEntry& e) { return k < e.objectId; }) -
                               main_.begin());
  }
  size_t LateLower(uint32_t id) const {
    return static_cast<size_t>(std::lower_bound(late_.begin(), late_.end(), id,
                                                [](const ReiserEntry* e, uint32_t k) { return e->objectId < k; }) -
                               late_.begin());
  }
  size_t LateUpper(uint32_t id) const {
    return static_cast<size_t>(std::upper_bound(late_.begin(), late_.end(), id,
                                                [](uint32_t k, const ReiserEntry* e) { return k < e->objectId; }) -
                               late_.begin());
  }

  std::deque<ReiserEntry> main_;       // ascending ids
  std::deque<ReiserEntry> lateStore_;  // the others, in the order they came
  std::vector<ReiserEntry*> late_;     // the others by id (equal ids in the order they came)
  std::vector<ReiserEntry*> unordered_;  // added by AddUnordered, not yet in late_
};

struct XfsEntry : FileEntryHead {
  uint16_t mode = 0;  // inode mode (file type in the top four bits); 0 when made up
  uint16_t linkCount = 0;   // names the inode counts (capped); 0 when made up
  uint16_t extraNames = 0;  // further folders' names for it (hard links), at most linkCount - 1
  uint64_t inodePosition = 0;  // inode position from the file-system start; 0 for folders
  uint64_t fileSize = 0;
  std::string entryName;
  std::vector<XfsEntry*> children;
};

// What an XFS file deleted since is read back from. Freeing an inode zeroes its mode, size and
// extent count but leaves the extent records in the inode; the newest copy of the inode in
// the log (when the log still holds one that fits the inode as it stands) gives what was
// zeroed.
struct XfsRestoredInode {
  uint64_t size = 0;          // from the log copy; without one, what the extents cover
  uint64_t extentCount = 0;   // extent records to take from the data fork
  uint64_t logOrder = 0;      // place of the copy's record in the log (0: no copy)
  uint16_t mode = 0;          // from the log copy; 0 without one
  uint8_t format = 0;         // data-fork format of the copy (extents without one)
  bool fromLog = false;       // size, mode and times come from a log copy
  bool sizeKnown = false;     // from the log, or from an inode whose chunk was freed unwritten
  std::vector<uint8_t> fork;  // the data fork the log kept with the copy; empty: the inode's
};

// A name a folder block still holds for an entry that was removed: the freed span keeps the
// low half of the inode number, the name length and the name.
struct XfsStaleName {
  uint64_t folder = 0;
  uint64_t inode = 0;  // the number as far as it survives (see XfsStaleInode)
  std::string name;    // bytes as stored
};

// One folder or file of the result tree of a FILETYPE pseudo-partition: a file is the bytes
// from its hit's device offset on; a folder owns copies of its files.
struct TypeEntry : FileEntryHead {
  uint64_t startOffset = 0;
  uint64_t fileSize = 0;
  uint64_t gapAt = 0, gapSize = 0;  // a file in two pieces: its first gapAt bytes, then a gap
  std::string entryName;
  std::vector<TypeEntry> children;
};

struct FsAnalysis {
  OutputSink* outputWindow = nullptr;
  ProgressSink* progressWindow = nullptr;
  // Receives the questions an analysis waits on; without one they become warning lines.
  PromptSink* promptWindow = nullptr;
  // Set by whoever started the work to stop it; work started without one runs to its end.
  const CancelToken* cancel = nullptr;
  bool Cancelled() const { return delver::Cancelled(cancel); }
  DiskInfo* disk = nullptr;
  PartInfo* partition = nullptr;
  uint8_t options = 0;
  std::vector<GroupInfo> groups;
  ExtFacts extFacts;  // superblock facts of the last Ext analysis
  EntryMap<ExtEntry> extEntries;
  // Rare Ext facts beside the entries (flagged in each entry's sideFacts): the stored bytes of
  // names that decoding changed (bytes not valid in the chosen character set became U+FFFD,
  // or another character set was decoded; recovery writes these, so the name is the
  // original).
  std::unordered_map<const ExtEntry*, std::string> extRawNames;
  // The further names folders give hard-linked children (ascending index), by folder, for
  // the families that keep them (Ext, XFS); flagged in the folder's sideFacts.
  std::unordered_map<const FileEntryHead*, std::vector<ChildLinkName>> linkNames;
  // The jbd2 journal as read by the last Ext analysis (null when there was none), and the
  // deleted entries it restored (kFromJournal), by inode number.
  std::shared_ptr<const ExtJournal> extJournal;
  std::unordered_map<uint64_t, ExtRestoredInode> extRestored;
  std::set<uint64_t> visitedBlocks;
  // Set once the partition scan has told the user about an XFS folder in B+tree form.
  bool xfsTreeNoticeShown = false;
  // The facts of the leaves by object key (ReiserObjectKey), appended as the leaves are read
  // and put in key order once they all are (SortReiserFacts): copies of one fact dropped,
  // equal keys in the order they were read.
  // Kept in blocks (deques), not one array each: the build frees them block by block as it
  // turns them into entries, so facts and entries are never both whole in memory.
  std::deque<std::pair<uint64_t, ReiserStat>> reiserStats;
  std::deque<std::pair<uint64_t, std::string>> reiserNames;
  std::deque<std::pair<uint64_t, ReiserItemRef>> reiserTails;
  std::deque<std::pair<uint64_t, ReiserItemRef>> reiserIndirects;
  ReiserEntries reiserEntries;
  // The data items of every ReiserFS entry (ReiserEntry::firstRun, runCount).
  std::deque<ReiserRun> reiserRuns;
  // The journal transaction of the copy a deleted ReiserFS entry was read from (kFromJournal).
  std::unordered_map<const ReiserEntry*, uint32_t> reiserCopyTransactions;
  // Owner and group of the ReiserFS entries whose ids do not fit the entry's 16 bits.
  std::unordered_map<const ReiserEntry*, std::pair<uint32_t, uint32_t>> reiserWideIds;
  EntryMap<XfsEntry> xfsEntries;
  // Inode positions read in the current XFS pass (the inode part of visitedBlocks, kept as
  // ranges: the consecutive inodes of a folder take one node, not one each).
  RangeSet xfsVisitedInodes;
  // Folder-block bytes parsed in the current XFS pass: overlapping extents parse each once.
  RangeSet xfsVisitedFolderBytes;
  // Deleted XFS entries (kFromJournal) and what they are read back from, by inode position.
  std::unordered_map<uint64_t, XfsRestoredInode> xfsRestored;
  // Names removed entries left in the folder blocks the walk read; used up by the deleted pass.
  std::vector<XfsStaleName> xfsStaleNames;
  // Free space of the XFS file system (absolute device byte ranges), read when deleted entries
  // were found: their blocks outside it are in use by another file again.
  RangeSet xfsFreeSpace;
  std::vector<TypeEntry> typeTree;

  void ResetExt();

  // The stored bytes of an entry's own name when they differ from entryName, else empty.
  const std::string& ExtRawName(const ExtEntry& entry) const;
  void SetExtRawName(ExtEntry& entry, std::string raw);
  // The name folder.children[index] has in that folder, shown and as stored (raw: empty when
  // the shown name is the stored one).
  const std::string& ExtChildName(const ExtEntry& folder, size_t index) const;
  const std::string& ExtChildRawName(const ExtEntry& folder, size_t index) const;
  // Adds a further name for the child about to be appended at folder.children[index].
  void AddLinkName(FileEntryHead& folder, uint32_t index, std::string name, std::string raw);
  // Takes child out of folder's children (given as the folder's own list), keeping the
  // further names of the other children with them.
  template <class Entry>
  void RemoveChild(FileEntryHead& folder, std::vector<Entry*>& children, const Entry* child) {
    std::vector<uint32_t> removed;
    for (size_t k = 0; k < children.size(); ++k)
      if (children[k] == child) removed.push_back(static_cast<uint32_t>(k));
    if (removed.empty()) return;
    std::erase(children, child);
    if (folder.sideFacts & kHasLinkNames) ShiftLinkNames(folder, removed);
  }
  // The further names of a folder that moved from one address to another.
  void MoveLinkNames(const FileEntryHead* from, const FileEntryHead* to);
  // Drops the further names at the removed child indices (ascending) and renumbers the rest.
  void ShiftLinkNames(const FileEntryHead& folder, const std::vector<uint32_t>& removed);
  // The further name folder gives its child at index, or null when it is the child's own.
  const ChildLinkName* LinkNameAt(const FileEntryHead& folder, size_t index) const;
  void ResetReiser();
  // The data items of a ReiserFS entry, by file offset (equal offsets in the order added).
  struct ReiserRunRange {
    std::deque<ReiserRun>::const_iterator first, last;
    auto begin() const { return first; }
    auto end() const { return last; }
    bool empty() const { return first == last; }
    size_t size() const { return static_cast<size_t>(last - first); }
  };
  ReiserRunRange ReiserRunsOf(const ReiserEntry& entry) const;
  // Gives the entry one more data item.
  void AddReiserRun(ReiserEntry& entry, const ReiserRun& run);
  // Owner and group of a ReiserFS entry (set once the entry has its place).
  void SetReiserOwner(ReiserEntry& entry, uint32_t uid, uint32_t gid);
  std::pair<uint32_t, uint32_t> ReiserOwner(const ReiserEntry& entry) const;
  void ResetXfs();

  // Decodes an on-disk name up to its first zero byte: UTF-8 when kUtf8Names is set, else
  // in the locale's character set. Never fails; bad bytes become U+FFFD.
  std::string DecodeName(const uint8_t* bytes, size_t length) const;

  void SendProgressRange(uint32_t total) const {
    if (progressWindow) progressWindow->ProgressRange(total);
  }
  void SendProgressStep(uint32_t position) const {
    if (progressWindow) progressWindow->ProgressStep(position);
  }
};

}  // namespace delver
