/*
 * Answers questions about an analysed tree (names, sizes, children, restored facts, contents) by
 * switching on the file-system family and casting the common entry head to that family's own entry
 * type. The family is fixed when a view is built, so the entries given to a view must come from
 * the same analysis. AnalysePartition has to fill the entry maps or the type tree first; the view
 * then hands out pointers into those containers, not copies. Contents, stat data and link targets
 * go through the same switch to the per-family readers, and PrepareContentBuffer joins an opened
 * device, a view and an in-memory sink.
 */
#include "analysis/result_view.h"

#include <tuple>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "analysis/ext.h"
#include "analysis/ext_journal.h"
#include "analysis/reiser.h"
#include "analysis/type_tree.h"
#include "analysis/xfs.h"
#include "formats/xfs_format.h"
#include "storage/reader.h"
#include "storage/read_failures.h"

namespace delver {

namespace {

// Gives the functions that return a string reference something that outlives the call when there
// is no name to refer to.
const std::string kNoName;

// These downcasts have no runtime check. They hold only for an entry of the family the view was
// built on; reading another family's entry through them is undefined behaviour.
const ExtEntry& AsExt(const ResultEntry& e) { return static_cast<const ExtEntry&>(e); }
const ReiserEntry& AsReiser(const ResultEntry& e) { return static_cast<const ReiserEntry&>(e); }
const XfsEntry& AsXfs(const ResultEntry& e) { return static_cast<const XfsEntry&>(e); }
const TypeEntry& AsType(const ResultEntry& e) { return static_cast<const TypeEntry&>(e); }

// The file of a FILETYPE tree that starts at offset (folders have no id of their own).
const TypeEntry* FindTypeFile(const std::vector<TypeEntry>& level, uint64_t offset) {
  for (const TypeEntry& e : level) {
    // An entry with children is searched through but not compared itself. A folder without
    // children also lands here, so its kind is tested too, or its startOffset could pass for a
    // file's.
    if (e.children.empty()) {
      if (!IsFolderKind(e.entryKind) && e.startOffset == offset) return &e;
    } else if (const TypeEntry* found = FindTypeFile(e.children, offset)) {
      return found;  // the tree is two folders deep at most
    }
  }
  return nullptr;
}

}  // namespace

uint64_t RootKey(const FsAnalysis& analysis) {
  if (analysis.partition == nullptr) return 0;
  const PartInfo& part = *analysis.partition;
  switch (FamilyOf(part)) {
    case ResultFamily::kExt: return kExtRootKey;
    case ResultFamily::kReiser: return kReiserRootId;
    // The key has to be the one the analyser stored the root under, or TopFolders finds no "Root".
    // Only a partition with origin kOriginPartScan takes the fixed key; otherwise the number comes
    // from the partition's geometry.
    case ResultFamily::kXfs: return part.origin != kOriginPartScan ? xfs::XfsGeometryOf(part).rootInode : kXfsScanRootKey;
    case ResultFamily::kType:
    case ResultFamily::kNone: break;
  }
  return 0;
}

// True says that an analyser was run, not that it found anything: no result of the analysers is
// looked at here. ResultView::Empty tells whether there are entries.
bool AnalysePartition(FsAnalysis& analysis) {
  if (analysis.partition == nullptr) return false;
  switch (FamilyOfType(analysis.partition->fsType)) {
    case ResultFamily::kExt: AnalyseExt(analysis); break;
    case ResultFamily::kReiser: AnalyseReiser(analysis); break;
    case ResultFamily::kXfs: AnalyseXfs(analysis); break;
    case ResultFamily::kType: BuildFileTypeTree(analysis); break;
    case ResultFamily::kNone: return false;
  }
  // Every unreadable range the analysis met (and detection before it) is said once, with
  // the entries whose inodes it holds.
  if (analysis.disk != nullptr) {
    // Built only after the analyser has returned, because the count walks the finished entry maps.
    // ReiserFS and FILETYPE results keep no such count and pass 0.
    ResultView view(analysis);
    PostDeviceReadFailures(analysis.outputWindow, *analysis.disk, static_cast<int64_t>(view.CountMetadataUnreadable()));
  }
  return true;
}

// The view keeps a reference, so the analysis must outlive it. The family is worked out once: a
// later change of analysis.partition or its fsType goes unnoticed, and a new view is needed. A
// null partition gives kNone, which the switches answer with null, zero, false or an error.
ResultView::ResultView(FsAnalysis& analysis)
    : analysis_(analysis),
      family_(analysis.partition ? FamilyOfType(analysis.partition->fsType) : ResultFamily::kNone) {}

bool ResultView::Empty() const {
  switch (family_) {
    case ResultFamily::kExt: return analysis_.extEntries.empty();
    case ResultFamily::kReiser: return analysis_.reiserEntries.empty();
    case ResultFamily::kXfs: return analysis_.xfsEntries.empty();
    case ResultFamily::kType: return analysis_.typeTree.empty();
    case ResultFamily::kNone: break;
  }
  return true;
}

std::vector<ResultEntry*> ResultView::TopFolders() const {
  std::vector<ResultEntry*> top;
  switch (family_) {
    case ResultFamily::kExt:
      // The order of the keys is the order of display. A key without an entry is skipped, so
      // callers may get fewer than two folders and must not index the result blindly.
      for (uint64_t key : {kExtRootKey, kExtraFoundFilesKey}) {
        auto it = analysis_.extEntries.find(key);
        if (it != analysis_.extEntries.end()) top.push_back(&it->second);
      }
      break;
    case ResultFamily::kReiser:
      // The first entry of object id 2 is "Root"; further ones sit in "Extra Found Files".
      for (uint32_t key : {kReiserRootId, kReiserExtraId}) {
        // Several entries can share an object id, and lower_bound gives the first of them. When
        // the id is absent it gives the next larger key instead, hence the comparison: with 2 and
        // 5 stored, a search for 3 lands on 5 and is turned down.
        auto it = analysis_.reiserEntries.lower_bound(key);
        if (it != analysis_.reiserEntries.end() && it->first == key) top.push_back(&it->second);
      }
      break;
    case ResultFamily::kXfs: {
      // Unlike the other two maps, the root's key is no constant here: it depends on the
      // partition. The entry under key 0 follows it as the second folder.
      for (uint64_t key : {RootKey(analysis_), uint64_t{0}}) {
        auto it = analysis_.xfsEntries.find(key);
        if (it != analysis_.xfsEntries.end()) top.push_back(&it->second);
      }
      break;
    }
    case ResultFamily::kType:
      // Bound by reference so that the pointers lead to the tree's own elements. They hold only as
      // long as typeTree is not resized.
      for (TypeEntry& e : analysis_.typeTree) top.push_back(&e);
      break;
    case ResultFamily::kNone: break;
  }
  return top;
}

ResultEntry* ResultView::FindById(uint64_t id) const {
  switch (family_) {
    case ResultFamily::kExt: {
      auto it = analysis_.extEntries.find(id);
      return it == analysis_.extEntries.end() ? nullptr : &it->second;
    }
    case ResultFamily::kReiser: {
      // Object ids are 32 bits wide. Without this test the cast below would cut 0x100000002 to 2
      // and search at the wrong key.
      if (id > UINT32_MAX) return nullptr;
      auto it = analysis_.reiserEntries.lower_bound(static_cast<uint32_t>(id));
      return it == analysis_.reiserEntries.end() || it->first != id ? nullptr : &it->second;
    }
    case ResultFamily::kXfs: {
      auto it = analysis_.xfsEntries.find(id);
      return it == analysis_.xfsEntries.end() ? nullptr : &it->second;
    }
    case ResultFamily::kType:
      // The search runs over const vectors, but the tree belongs to an analysis held by non-const
      // reference, so the const can be taken off again. The id is a file's start offset; folders
      // are not found this way.
      return const_cast<TypeEntry*>(FindTypeFile(analysis_.typeTree, id));
    case ResultFamily::kNone: break;
  }
  return nullptr;
}

// For Ext and XFS the id is the entry's map key. Going back through FindById need not give the
// same entry: ReiserFS entries can share an object id, of which the first is found, and a FILETYPE
// folder has a startOffset here but is skipped there.
uint64_t ResultView::Id(const ResultEntry& e) const {
  if (family_ == ResultFamily::kExt) return EntryMap<ExtEntry>::KeyOf(AsExt(e));
  if (family_ == ResultFamily::kReiser) return AsReiser(e).objectId;
  if (family_ == ResultFamily::kXfs) return EntryMap<XfsEntry>::KeyOf(AsXfs(e));
  if (family_ == ResultFamily::kType) return AsType(e).startOffset;
  return 0;
}

const std::string& ResultView::Name(const ResultEntry& e) const {
  switch (family_) {
    case ResultFamily::kExt: return AsExt(e).entryName;
    case ResultFamily::kReiser: return AsReiser(e).entryName;
    case ResultFamily::kXfs: return AsXfs(e).entryName;
    case ResultFamily::kType: return AsType(e).entryName;
    case ResultFamily::kNone: break;
  }
  return kNoName;
}

const std::string& ResultView::RawName(const ResultEntry& e) const {
  return family_ == ResultFamily::kExt ? analysis_.ExtRawName(AsExt(e)) : kNoName;
}

uint64_t ResultView::Size(const ResultEntry& e) const {
  switch (family_) {
    case ResultFamily::kExt: return AsExt(e).fileSize;
    case ResultFamily::kReiser: return AsReiser(e).fileSize;
    case ResultFamily::kXfs: return AsXfs(e).fileSize;
    case ResultFamily::kType: return AsType(e).fileSize;
    case ResultFamily::kNone: break;
  }
  return 0;
}

uint16_t ResultView::Mode(const ResultEntry& e) const {
  switch (family_) {
    case ResultFamily::kExt: return AsExt(e).mode;
    case ResultFamily::kReiser: return AsReiser(e).mode;
    case ResultFamily::kXfs: return AsXfs(e).mode;
    case ResultFamily::kType:
    case ResultFamily::kNone: break;
  }
  return 0;
}

uint32_t ResultView::LinkCount(const ResultEntry& e) const {
  if (family_ == ResultFamily::kExt) return AsExt(e).linkCount;
  // A stored count of 0 is raised to 1, so an XFS entry is listed with at least one name. The Ext
  // count is passed on as it is.
  if (family_ == ResultFamily::kXfs) return std::max<uint32_t>(AsXfs(e).linkCount, 1);
  return 1;
}

// Can disagree with KindName: an entry whose mode says regular file but which has children is a
// folder here, while KindName still answers "file". Use this one to decide whether to descend.
bool ResultView::IsFolder(const ResultEntry& e) const {
  // A folder that holds something is shown as one whatever its mode says.
  return ChildCount(e) != 0 || std::strcmp(KindName(e), "folder") == 0;
}

const char* ResultView::KindName(const ResultEntry& e) const {
  // The top four bits of a mode hold the file type, the lower twelve the permissions. Mode 0x41ED
  // (a folder with 0755) masks to 0x4000, and 0x81A4 (a file with 0644) to 0x8000.
  switch (Mode(e) & 0xF000) {
    case 0x4000: return "folder";
    case 0x8000: return "file";
    case 0x1000:  // pipe
    case 0x2000:  // character device
    case 0x6000:  // block device
    case 0xA000:  // symbolic link
    case 0xC000:  // socket
      return "other";
    default: break;
  }
  if (IsFolderKind(e.entryKind)) return "folder";
  if (e.entryKind == kKindFile || e.entryKind == kKindDeletedFile) return "file";
  return "other";
}

namespace {

// Needs both the flag and a record; a flagged entry without a record counts as not restored.
// Records are keyed by the inode's position, not by its number.
const XfsRestoredInode* XfsRestored(const FsAnalysis& analysis, const XfsEntry& e) {
  if ((e.sideFacts & kFromJournal) == 0) return nullptr;
  auto it = analysis.xfsRestored.find(e.inodePosition);
  return it != analysis.xfsRestored.end() ? &it->second : nullptr;
}

}  // namespace

const char* ResultView::RestoredFrom(const ResultEntry& e) const {
  if (family_ == ResultFamily::kExt) return FromJournal(e) ? "journal" : nullptr;
  if (family_ == ResultFamily::kXfs) {
    const XfsRestoredInode* restored = XfsRestored(analysis_, AsXfs(e));
    if (restored == nullptr) return nullptr;
    // Both sources carry the kFromJournal flag, so only fromLog tells them apart. FromJournal
    // accepts the log copies alone.
    return restored->fromLog ? "log" : "inode";
  }
  if (family_ == ResultFamily::kReiser) {
    // The journal is asked first, so an entry that carries both marks is reported as "journal".
    if (FromJournal(e)) return "journal";
    if (FromFreeLeaf(e)) return "free leaf";
  }
  return nullptr;
}

// *transaction is written only when the answer is true; after false it still holds whatever the
// caller put there.
bool ResultView::FromJournal(const ResultEntry& e, uint32_t* transaction) const {
  if (family_ == ResultFamily::kXfs) {
    // The XFS log copy plays the journal copy's part: the facts are an earlier inode's.
    const XfsRestoredInode* restored = XfsRestored(analysis_, AsXfs(e));
    if (restored == nullptr || !restored->fromLog) return false;
    // Clamped rather than cut to 32 bits: a logOrder of 0x100000005 gives 0xFFFFFFFF, where a
    // plain cast would give 5 and look like an early transaction.
    if (transaction) *transaction = static_cast<uint32_t>(std::min<uint64_t>(restored->logOrder, UINT32_MAX));
    return true;
  }
  if (family_ == ResultFamily::kReiser) {
    // The key is the entry's address, so e must be the analysis' own object; a copy of it would
    // not be found.
    auto it = analysis_.reiserCopyTransactions.find(&AsReiser(e));
    if (it == analysis_.reiserCopyTransactions.end()) return false;
    if (transaction) *transaction = it->second;
    return true;
  }
  if (family_ != ResultFamily::kExt) return false;
  const ExtRestoredInode* restored = ExtRestored(analysis_, AsExt(e));
  if (restored == nullptr) return false;
  if (transaction) *transaction = restored->transaction;
  return true;
}

const char* ReservedRoleName(ReservedRole role) {
  switch (role) {
    case ReservedRole::kNone: break;
    case ReservedRole::kBadBlocks: return "bad blocks inode";
    case ReservedRole::kQuota: return "quota inode";
    case ReservedRole::kBootLoader: return "boot loader inode";
    case ReservedRole::kUndeleteFolder: return "undelete folder inode";
    case ReservedRole::kResize: return "resize inode";
    case ReservedRole::kJournal: return "journal";
    case ReservedRole::kExclude: return "exclude inode";
    case ReservedRole::kReplica: return "replica inode";
  }
  return nullptr;
}

ReservedRole ResultView::Reserved(const ResultEntry& e) const {
  // The object id alone does not decide: an entry with the journal's id that shows as a folder is
  // treated as an ordinary one.
  if (family_ == ResultFamily::kReiser)
    return AsReiser(e).objectId == kReiserJournalId && !IsFolder(e) ? ReservedRole::kJournal : ReservedRole::kNone;
  if (family_ != ResultFamily::kExt || AsExt(e).inodePosition == 0) return ReservedRole::kNone;
  // The inode numbers Ext reserves below the first ordinary inode (11 on every file system
  // the tools make); 2 is the root folder.
  static constexpr ReservedRole kByInode[] = {
      ReservedRole::kNone,       ReservedRole::kBadBlocks, ReservedRole::kNone,   ReservedRole::kQuota,
      ReservedRole::kQuota,      ReservedRole::kBootLoader, ReservedRole::kUndeleteFolder, ReservedRole::kResize,
      ReservedRole::kJournal,    ReservedRole::kExclude,   ReservedRole::kReplica};
  uint64_t id = Id(e);
  // The table is indexed by inode number: 8 gives kJournal and 10, the last slot, kReplica. From
  // 11 on the id lies outside the table and the answer is kNone.
  return id < std::size(kByInode) ? kByInode[id] : ReservedRole::kNone;
}

bool ResultView::ReadStat(DiskHandle& h, const ResultEntry& e, EntryStat& stat) const {
  switch (family_) {
    case ResultFamily::kExt: return ReadExtStat(analysis_, h, AsExt(e), stat);
    case ResultFamily::kXfs: return ReadXfsStat(analysis_, h, AsXfs(e), stat);
    case ResultFamily::kReiser: {
      const ReiserEntry& r = AsReiser(e);
      if (r.mode == 0) return false;
      // Reset first, so that nothing from an entry read earlier into the same stat stays behind.
      // Only owner, group and access time are filled in; the other fields keep their defaults.
      stat = EntryStat{};
      std::tie(stat.uid, stat.gid) = analysis_.ReiserOwner(r);
      stat.accessTime = r.accessTime;
      return true;
    }
    case ResultFamily::kType:
    case ResultFamily::kNone: break;
  }
  return false;
}

bool ResultView::Sparse(const ResultEntry& e, const EntryStat& stat) const {
  if (!stat.hasAllocated || IsDeleted(e) || std::strcmp(KindName(e), "file") != 0) return false;
  const uint64_t size = Size(e);
  const uint64_t block = analysis_.partition != nullptr ? analysis_.partition->blockSize : 0;
  // A block size of 0 would divide by zero below, and a size close to the 64-bit limit would wrap
  // when it is rounded up.
  if (size == 0 || block == 0 || size > UINT64_MAX - block) return false;
  // Compares with the size rounded up to whole blocks. For 5000 bytes in 4096-byte blocks that is
  // 2 blocks, 8192 bytes: a file with 4096 allocated is sparse, one with 8192 is not.
  return stat.allocatedBytes < (size + block - 1) / block * block;
}

bool ResultView::ReadXattrs(DiskHandle& h, const ResultEntry& e, XattrList& out) const {
  switch (family_) {
    case ResultFamily::kExt: return ReadExtXattrs(analysis_, h, AsExt(e), out);
    case ResultFamily::kXfs: return ReadXfsXattrs(analysis_, h, AsXfs(e), out);
    // Having no attribute reader is not a failure: the answer is true and out is left as it came.
    default: return true;
  }
}

bool ResultView::MetadataUnreadable(const ResultEntry& e) const {
  if (analysis_.disk == nullptr || analysis_.partition == nullptr) return false;
  const std::string& device = analysis_.disk->devicePath;
  // The fixed part of an inode: what every listing column comes from.
  constexpr uint64_t kInodeCore = 128;
  switch (family_) {
    case ResultFamily::kExt: {
      if (e.sideFacts & kMetadataUnreadable) return true;
      uint64_t at = AsExt(e).inodePosition;
      return at != 0 && KnownUnreadable(device, at, kInodeCore);
    }
    case ResultFamily::kXfs: {
      if (e.sideFacts & kMetadataUnreadable) return true;
      // XFS inode positions count from the start of the partition, while the Ext ones above are
      // used as device offsets directly. With the partition at 1048576 and the inode at 65536, the
      // range asked about starts at 1114112. A negative start is refused, as the cast would make
      // it a huge offset.
      uint64_t at = AsXfs(e).inodePosition;
      int64_t start = analysis_.partition->startOffset;
      return at != 0 && start >= 0 && KnownUnreadable(device, static_cast<uint64_t>(start) + at, kInodeCore);
    }
    default: break;
  }
  return false;
}

uint64_t ResultView::CountMetadataUnreadable() const {
  // With no failed range on record for the device, the walk over the whole entry map is skipped.
  if (analysis_.disk == nullptr || ReadFailuresOf(analysis_.disk->devicePath).ranges == 0) return 0;
  uint64_t count = 0;
  switch (family_) {
    case ResultFamily::kExt:
      for (const auto& [key, entry] : analysis_.extEntries)
        count += entry.linked == 2 && MetadataUnreadable(entry) ? 1 : 0;
      break;
    case ResultFamily::kXfs:
      for (const auto& [key, entry] : analysis_.xfsEntries)
        count += entry.linked == 2 && MetadataUnreadable(entry) ? 1 : 0;
      break;
    default: break;
  }
  return count;
}

size_t ResultView::ChildCount(const ResultEntry& folder) const {
  switch (family_) {
    case ResultFamily::kExt: return AsExt(folder).children.size();
    case ResultFamily::kReiser: return AsReiser(folder).children.size();
    case ResultFamily::kXfs: return AsXfs(folder).children.size();
    case ResultFamily::kType: return AsType(folder).children.size();
    case ResultFamily::kNone: break;
  }
  return 0;
}

// The index must be below ChildCount(folder); nothing checks it here. FILETYPE folders hold their
// children by value, so that pointer is lost when the folder's vector changes, while the other
// families store pointers already.
ResultEntry* ResultView::Child(const ResultEntry& folder, size_t index) const {
  switch (family_) {
    case ResultFamily::kExt: return AsExt(folder).children[index];
    case ResultFamily::kReiser: return AsReiser(folder).children[index];
    case ResultFamily::kXfs: return AsXfs(folder).children[index];
    case ResultFamily::kType: return const_cast<TypeEntry*>(&AsType(folder).children[index]);
    case ResultFamily::kNone: break;
  }
  return nullptr;
}

const std::string& ResultView::ChildName(const ResultEntry& folder, size_t index) const {
  if (family_ == ResultFamily::kExt) return analysis_.ExtChildName(AsExt(folder), index);
  // A name recorded for this folder and position comes before the child's own. Going straight to
  // Name would show a hard-linked file under the same name in each folder.
  if (const ChildLinkName* link = analysis_.LinkNameAt(folder, index)) return link->name;
  ResultEntry* child = Child(folder, index);
  return child ? Name(*child) : kNoName;
}

const std::string& ResultView::ChildRawName(const ResultEntry& folder, size_t index) const {
  if (family_ == ResultFamily::kExt) return analysis_.ExtChildRawName(AsExt(folder), index);
  return kNoName;
}

bool ResultView::ReadContents(DiskHandle& h, const ResultEntry& e, const ContentSink& sink, ContentReport& report,
                              uint64_t limit, RangeSet* claimedNodes) const {
  switch (family_) {
    case ResultFamily::kExt: return ReadExtFile(analysis_, h, AsExt(e), sink, report, limit, claimedNodes);
    case ResultFamily::kReiser: return ReadReiserFile(analysis_, h, AsReiser(e), sink, report, limit);
    case ResultFamily::kXfs:
      // Stops before the reader, which would have no block locations to follow. Setting
      // pointersLost is what makes PrepareContentBuffer answer kDamaged instead of handing out a
      // buffer of zeros.
      if (e.sideFacts & kMetadataUnreadable) {
        report.pointersLost = true;
        report.problems.push_back("metadata unreadable: the inode could not be read, so where the file's bytes are is unknown");
        return false;
      }
      return ReadXfsFile(analysis_, h, AsXfs(e), sink, report, limit, claimedNodes);
    case ResultFamily::kType: return ReadTypeFile(analysis_, h, AsType(e), sink, report, limit);
    case ResultFamily::kNone: break;
  }
  report.problems.push_back("no reader for this file system");
  report.damagedPointers += 1;
  return false;
}

std::string ResultView::ReadSymlinkTarget(DiskHandle& h, const ResultEntry& e, std::string* error) const {
  switch (family_) {
    case ResultFamily::kExt: return ReadExtSymlinkTarget(analysis_, h, AsExt(e), error);
    case ResultFamily::kReiser: return ReadReiserSymlinkTarget(analysis_, h, AsReiser(e), error);
    case ResultFamily::kXfs: return ReadXfsSymlinkTarget(analysis_, h, AsXfs(e), error);
    case ResultFamily::kType:
    case ResultFamily::kNone: break;
  }
  if (error) *error = "no reader for this file system";
  return {};
}

// size and buffer are reset before the first check and size is set last, so each error return
// leaves size 0 and the buffer empty. An Ok status does not promise complete contents; the report
// tells what went wrong.
Status PrepareContentBuffer(uint64_t& size, FsAnalysis& analysis, const ResultEntry& entry, std::vector<uint8_t>& buffer,
                            ContentReport* reportOut) {
  size = 0;
  buffer.clear();
  ContentReport local;
  ContentReport& report = reportOut ? *reportOut : local;
  if (analysis.disk == nullptr) return {StatusCode::kInvalidArgument, "no device"};
  ScopedDisk disk(analysis.disk);
  if (!disk.ok()) {
    PostResourceArgLine(analysis.outputWindow, "error", analysis.disk->displayName, kError);
    return {StatusCode::kCannotOpen, analysis.disk->displayName + ": cannot be opened"};
  }
  ResultView view(analysis);
  if (view.family() == ResultFamily::kNone) return {StatusCode::kUnsupported, "no reader for this file system"};
  uint64_t wanted = view.Size(entry);
  // A larger file is cut, not refused, and the status is still Ok, so a caller has to compare size
  // with ResultView::Size to notice. The same figure limits the read below.
  if (wanted >= (uint64_t(1) << 32) || wanted > kContentBufferCap) wanted = kContentBufferCap;
  buffer.reserve(static_cast<size_t>(wanted));
  // The return value is not used: a partly damaged read keeps the bytes it got, and only
  // pointersLost counts as failure.
  view.ReadContents(
      *disk.handle(), entry,
      ContentSink{[&](const uint8_t* data, size_t length) {
                    buffer.insert(buffer.end(), data, data + length);
                    return true;
                  },
                  [&](uint64_t length) {
                    // A hole arrives as a length without data. Appending that many zeros keeps the
                    // buffer's end at the file offset reached, so the data after the hole lands in
                    // its right place.
                    buffer.resize(buffer.size() + static_cast<size_t>(length), 0);
                    return true;
                  }},
      report, wanted);
  if (report.pointersLost) {
    buffer.clear();
    PostOutputLine(analysis.outputWindow, "warning",
                   view.Name(entry) + (IsDeletedKind(entry.entryKind)
                                           ? ": the deleted file's block pointers are gone; its contents cannot be located"
                                           : ": the file has no data items; its contents cannot be located"),
                   kWarning);
    return {StatusCode::kDamaged, view.Name(entry) + ": its contents cannot be located"};
  }
  // A cancelled read still yields a buffer of the promised size; the rest stays zero.
  buffer.resize(static_cast<size_t>(wanted), 0);
  size = wanted;
  return Status::Ok();
}

}  // namespace delver
