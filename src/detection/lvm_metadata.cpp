/*
 * Finds the LVM2 label on each given physical volume, follows it to a metadata area, checks and
 * parses the text there, and lays one logical volume out as a list of byte ranges on the PVs.
 * AddLvmVolume drives the whole path: ReadLvmPhysicalVolume yields a label and a volume group per
 * PV, LvmVolumeRows turns the newest group description into rows, and CreateLogicVolume builds a
 * device from them. PVs are matched by UUID throughout, since the metadata names them only by
 * aliases local to the group. Sizes in the metadata are in sectors or extents and become bytes
 * only when rows are made.
 */
#include "detection/lvm_metadata.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "common/text.h"
#include "detection/attach.h"
#include "storage/raid_grid.h"
#include "storage/reader.h"
#include "storage/source_file.h"

namespace delver {

namespace {

// Label header and PV header.
constexpr uint64_t kLabelSectorField = 8, kLabelCrc = 16, kLabelOffsetField = 20, kLabelType = 24;
constexpr uint64_t kPvUuidLength = 32;
constexpr uint64_t kAreaEntry = 16;
// Metadata area header.
constexpr uint64_t kMdaMagic = 4, kMdaVersion = 20, kMdaSize = 32, kMdaLocations = 40, kRawLocnSize = 24;
constexpr char kMdaMagicText[] = " LVM2 x[5A%r0N*>";
constexpr uint32_t kRawLocnIgnored = 1;
// Bounds that keep every byte offset below 2^64: LVM counts extents in 32 bits, extents are at
// most 2^22 sectors, and a PV's data starts within its first 2^40 sectors.
constexpr int64_t kMaxCount = int64_t(1) << 32;
// With 512-byte sectors the extent limits give at most 2^32 * 2^22 * 2^9 = 2^63 bytes, and the
// data start adds at most 2^49, so a sum of the two still fits in 64 unsigned bits.
constexpr int64_t kMaxPeStart = int64_t(1) << 40;
constexpr int64_t kMaxExtentSectors = int64_t(1) << 22;

// The metadata text writes a UUID in dashed groups (38 characters), while the PV header holds the
// bare 32. Both must have the bare form before they are compared or used as a map key.
std::string WithoutDashes(const std::string& uuid) {
  std::string out;
  for (char c : uuid)
    if (c != '-') out += c;
  return out;
}

// Recursive-descent parser over a borrowed view, so the text must outlive it. A step that returns
// false has set error_ first, and pos_ then gives Fail its line number.
class TextParser {
 public:
  explicit TextParser(std::string_view text) : t_(text) {}

  // Items also stops at a "}" it did not open. At the top level nothing is open, so anything but
  // the end of the text here is an error.
  Status ParseInto(LvmNode& root) {
    root.section = true;
    if (!Items(root, 0)) return Fail();
    if (Peek() != kEnd) {
      error_ = "a \"}\" without its section";
      return Fail();
    }
    return Status::Ok();
  }

 private:
  static constexpr int kEnd = -1;
  std::string_view t_;
  size_t pos_ = 0;
  size_t nodes_ = 0;
  std::string error_;

  Status Fail() const {
    // pos_ can stand one past the end, because a list steps over its separator even when the text
    // has run out; the min keeps the count inside the text.
    const size_t line = 1 + std::count(t_.begin(), t_.begin() + std::min(pos_, t_.size()), '\n');
    return {StatusCode::kDamaged, "LVM metadata text line " + std::to_string(line) + ": " + error_};
  }

  // Also skips "#" comments up to the line end. Quoted text is read byte by byte in Value without
  // coming through here, so a "#" or a space inside quotes is kept.
  void SkipSpace() {
    while (pos_ < t_.size()) {
      const char c = t_[pos_];
      if (c == '#') {
        while (pos_ < t_.size() && t_[pos_] != '\n') ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else {
        break;
      }
    }
  }
  // Skips to the next significant byte without taking it. The unsigned cast keeps a byte of 0xFF
  // at 255; as a signed char it would be -1 and pass for kEnd.
  int Peek() {
    SkipSpace();
    return pos_ < t_.size() ? static_cast<unsigned char>(t_[pos_]) : kEnd;
  }
  static bool NameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-' || c == '+';
  }
  bool Name(std::string& name) {
    SkipSpace();
    const size_t from = pos_;
    while (pos_ < t_.size() && NameChar(t_[pos_])) ++pos_;
    name.assign(t_.substr(from, pos_ - from));
    if (name.empty()) error_ = "a name was expected";
    return !name.empty();
  }
  // Sections, assignments and list items share this one budget, which bounds the memory a damaged
  // or hostile text can make the tree take.
  bool Count() {
    if (++nodes_ <= lvm::kMaxNodes) return true;
    error_ = "more than " + std::to_string(lvm::kMaxNodes) + " entries";
    return false;
  }

  // Items of a section up to its "}" (not taken) or the end of the text.
  bool Items(LvmNode& section, int depth) {
    while (true) {
      const int c = Peek();
      if (c == kEnd || c == '}') return true;
      LvmNode node;
      if (!Count() || !Name(node.name)) return false;
      const int next = Peek();
      if (next == '{') {
        // Each section level is one more recursive call, so the depth limit also bounds the stack.
        if (depth + 1 >= lvm::kMaxDepth) {
          error_ = "sections nested deeper than " + std::to_string(lvm::kMaxDepth);
          return false;
        }
        ++pos_;
        node.section = true;
        if (!Items(node, depth + 1)) return false;
        // The nested call stops at "}" or at the end of the text, and only the first closes the
        // section.
        if (Peek() != '}') {
          error_ = "section \"" + node.name + "\" does not end";
          return false;
        }
        ++pos_;
      } else if (next == '=') {
        ++pos_;
        if (!Value(node.value, depth)) return false;
      } else {
        error_ = "\"=\" or \"{\" expected after \"" + node.name + "\"";
        return false;
      }
      section.children.push_back(std::move(node));
    }
  }

  // Reads quoted text, a bracketed list or a number. Lists carry on from the depth of the section
  // around them, so both kinds of nesting count towards the same limit.
  bool Value(LvmValue& v, int depth) {
    const int c = Peek();
    if (c == '"') {
      ++pos_;
      v.kind = LvmValue::kText;
      while (pos_ < t_.size() && t_[pos_] != '"') {
        // A backslash is dropped and the byte after it taken as it stands, so an escaped quote
        // does not end the text: a\"b gives a"b.
        if (t_[pos_] == '\\' && pos_ + 1 < t_.size()) ++pos_;
        v.text += t_[pos_++];
      }
      if (pos_ >= t_.size()) {
        error_ = "a text value does not end";
        return false;
      }
      ++pos_;
      return true;
    }
    if (c == '[') {
      if (depth + 1 >= lvm::kMaxDepth) {
        error_ = "lists nested too deep";
        return false;
      }
      ++pos_;
      v.kind = LvmValue::kArray;
      // The empty list is handled ahead of the loop, which expects a value first. For the same
      // reason "[1,]" fails: after the comma a value is due.
      if (Peek() == ']') {
        ++pos_;
        return true;
      }
      while (true) {
        LvmValue item;
        if (!Count() || !Value(item, depth + 1)) return false;
        v.items.push_back(std::move(item));
        const int sep = Peek();
        ++pos_;
        if (sep == ']') return true;
        if (sep != ',') {
          error_ = "\",\" or \"]\" expected in a list";
          return false;
        }
      }
    }
    // A number (LVM writes integers; a fraction is kept as its whole part).
    const size_t from = pos_;
    bool negative = false;
    if (pos_ < t_.size() && t_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    uint64_t n = 0;
    size_t digits = 0;
    while (pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9') {
      const uint64_t d = uint64_t(t_[pos_++] - '0');
      // Saturates at INT64_MAX instead of wrapping. The test is made before the multiplication,
      // and once n is at the limit further digits leave it there, so an absurdly long number is
      // still too large for the range checks in VolumeGroupOfText.
      n = n > (uint64_t(INT64_MAX) - d) / 10 ? uint64_t(INT64_MAX) : n * 10 + d;
      ++digits;
    }
    if (pos_ < t_.size() && t_[pos_] == '.')
      for (++pos_; pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9';) ++pos_;
    // A lone "-" or an unknown character arrives here without digits; pos_ goes back to where the
    // value began so that the error names the right line.
    if (digits == 0) {
      pos_ = from;
      error_ = "a value was expected";
      return false;
    }
    v.kind = LvmValue::kNumber;
    v.number = negative ? -static_cast<int64_t>(n) : static_cast<int64_t>(n);
    return true;
  }
};

// The caller sizes buf to the bytes it wants; a short read counts as failure.
bool ReadAt(int fd, uint64_t offset, std::vector<uint8_t>& buf) {
  return ReadHandle(fd, buf.data(), static_cast<uint32_t>(buf.size()), offset) == buf.size();
}

// Reads the circular metadata text: it may run past the area's end and continue after its header.
bool ReadMetadataText(int fd, uint64_t areaStart, uint64_t areaSize, uint64_t offset, uint64_t size,
                      std::string& text) {
  // Offsets below the header size would point into the area header itself. Limiting size to the
  // space after the header also keeps a wrapped text from running over its own beginning.
  if (areaSize <= lvm::kMdaHeaderSize || offset < lvm::kMdaHeaderSize || offset >= areaSize || size == 0 ||
      size > lvm::kMaxMetadataText || size > areaSize - lvm::kMdaHeaderSize)
    return false;
  text.assign(size, '\0');
  // In an area of 1048576 bytes, a text of 1000 bytes at offset 1048064 has 512 bytes before the
  // end; the other 488 follow the area header.
  const uint64_t first = std::min(size, areaSize - offset);
  uint64_t at;
  if (__builtin_add_overflow(areaStart, offset, &at)) return false;
  if (ReadHandle(fd, text.data(), static_cast<uint32_t>(first), at) != first) return false;
  if (first < size) {
    const uint64_t rest = size - first;
    if (ReadHandle(fd, text.data() + first, static_cast<uint32_t>(rest), areaStart + lvm::kMdaHeaderSize) != rest)
      return false;
  }
  return true;
}

// A segment without a type has an empty string here and is refused too.
bool Refused(const std::string& type) { return type != "striped" && type != "linear"; }

}  // namespace

// crc is the raw starting state and the result the raw final state, so empty input returns crc
// unchanged.
uint32_t LvmCrc(Bytes bytes, uint32_t crc) {
  // zlib's CRC-32 inverts before and after; LVM's does neither.
  uLong z = ~crc & 0xFFFFFFFFu;
  // z stays in zlib's inverted form between rounds, which lets one call continue the last. The
  // pieces are capped because zlib takes a 32-bit length.
  while (!bytes.empty()) {
    const auto n = static_cast<uInt>(std::min<size_t>(bytes.size(), 1u << 30));
    z = crc32(z, bytes.data(), n);
    bytes = bytes.subspan(n);
  }
  return ~static_cast<uint32_t>(z);
}

// Takes the first sector in the scan range that passes every check; a failed check moves on to the
// next sector. label is written only once a candidate has passed them all.
bool ParseLvmLabel(Bytes head, LvmLabel& label) {
  for (int s = 0; s < lvm::kLabelScanSectors; ++s) {
    const uint64_t at = uint64_t(s) * lvm::kSector;
    if (!InBounds(head, at, lvm::kSector) || !BytesEqual(head, at, "LABELONE")) continue;
    Bytes sector = SubBytes(head, at, lvm::kSector);
    // A label records the sector it was written to, so a copy lying in another sector is passed
    // over.
    if (read_le64(sector, kLabelSectorField) != uint64_t(s)) continue;
    // The checksum covers the sector from the offset field at byte 20 onwards, which leaves out
    // the stored checksum at byte 16.
    if (LvmCrc(SubBytes(sector, kLabelOffsetField, lvm::kSector)) != read_le32(sector, kLabelCrc)) continue;
    if (!BytesEqual(sector, kLabelType, "LVM2 001")) continue;
    // The PV header's offset is relative to the label's sector. The UUID and the 8-byte device
    // size after it must both fit in that sector.
    const uint64_t pvh = read_le32(sector, kLabelOffsetField);
    if (!InBounds(sector, pvh, kPvUuidLength + 8)) continue;
    label = LvmLabel{};
    label.sector = uint64_t(s);
    label.pvUuid = CString(sector, pvh, kPvUuidLength);
    label.deviceSize = read_le64(sector, pvh + kPvUuidLength);
    // Two lists of (offset, size), each ended by a zero offset: data areas, then metadata areas.
    uint64_t o = pvh + kPvUuidLength + 8;
    // o runs on across both lists: the zero entry that ends the data areas is stepped over before
    // the break, so the metadata areas start right after it.
    for (auto* list : {&label.dataAreas, &label.metadataAreas}) {
      while (InBounds(sector, o, kAreaEntry)) {
        const uint64_t offset = read_le64(sector, o), size = read_le64(sector, o + 8);
        o += kAreaEntry;
        if (offset == 0) break;
        list->push_back({offset, size});
      }
    }
    return true;
  }
  return false;
}

const LvmNode* LvmNode::Child(const std::string& key) const {
  for (const auto& c : children)
    if (c.name == key) return &c;
  return nullptr;
}

// The fallback covers a missing key, a section of that name and a value of another kind alike, so
// callers cannot tell these apart.
int64_t LvmNode::Number(const std::string& key, int64_t fallback) const {
  const LvmNode* c = Child(key);
  return c && !c->section && c->value.kind == LvmValue::kNumber ? c->value.number : fallback;
}

std::string LvmNode::Text(const std::string& key) const {
  const LvmNode* c = Child(key);
  return c && !c->section && c->value.kind == LvmValue::kText ? c->value.text : std::string();
}

Status ParseLvmText(std::string_view text, LvmNode& root) { return TextParser(text).ParseInto(root); }

// A refused type in any segment names the whole volume. Otherwise the stripe count decides, not
// the type, because LVM records a linear segment as "striped" with a single stripe.
std::string LvmLogicalVolume::Kind() const {
  for (const auto& s : segments)
    if (Refused(s.type)) return s.type;
  for (const auto& s : segments)
    if (s.stripes.size() > 1) return "striped";
  return "linear";
}

Status VolumeGroupOfText(std::string_view text, LvmVolumeGroup& vg) {
  LvmNode root;
  if (Status parsed = ParseLvmText(text, root); !parsed.ok()) return parsed;
  // The group is recognised by having a physical_volumes section inside it, as its own name can be
  // anything. If several sections qualify, the last one is used.
  const LvmNode* group = nullptr;
  for (const auto& c : root.children)
    if (c.section && c.Child("physical_volumes")) group = &c;
  if (group == nullptr) return {StatusCode::kDamaged, "the LVM metadata names no volume group"};
  vg = LvmVolumeGroup{};
  vg.name = group->name;
  vg.id = group->Text("id");
  vg.seqno = static_cast<uint64_t>(std::max<int64_t>(0, group->Number("seqno", 0)));
  // A missing extent_size reads as 0 and is rejected with the negative and oversized ones, since
  // every later byte offset is multiplied by it.
  const int64_t extentSize = group->Number("extent_size", 0);
  if (extentSize <= 0 || extentSize > kMaxExtentSectors)
    return {StatusCode::kDamaged, "volume group " + vg.name + ": no usable extent_size"};
  vg.extentSize = static_cast<uint64_t>(extentSize);
  for (const auto& p : group->Child("physical_volumes")->children) {
    if (!p.section) continue;
    LvmPhysicalVolumeRef ref;
    ref.name = p.name;
    ref.uuid = WithoutDashes(p.Text("id"));
    // The fallback of -1 makes a missing pe_start an error, whereas a missing pe_count becomes 0
    // and leaves a PV on which no extent can be placed.
    const int64_t start = p.Number("pe_start", -1), count = p.Number("pe_count", 0);
    if (start < 0 || count < 0 || start > kMaxPeStart || count > kMaxCount)
      return {StatusCode::kDamaged, "volume group " + vg.name + ": PV " + p.name + " has no usable pe_start and pe_count"};
    ref.peStart = static_cast<uint64_t>(start);
    ref.peCount = static_cast<uint64_t>(count);
    vg.pvs.push_back(ref);
  }
  if (const LvmNode* lvs = group->Child("logical_volumes")) {
    for (const auto& l : lvs->children) {
      if (!l.section) continue;
      LvmLogicalVolume lv;
      lv.name = l.name;
      for (const auto& s : l.children) {
        if (!s.section) continue;
        LvmSegment seg;
        const int64_t start = s.Number("start_extent"), count = s.Number("extent_count");
        // A segment with an unusable range is left out; the hole it makes before a later segment
        // is what LvmVolumeRows reports as unmapped extents.
        if (start < 0 || count <= 0 || start > kMaxCount || count > kMaxCount) continue;
        seg.startExtent = static_cast<uint64_t>(start);
        seg.extentCount = static_cast<uint64_t>(count);
        seg.type = s.Text("type");
        seg.stripeSize = static_cast<uint64_t>(std::max<int64_t>(0, s.Number("stripe_size", 0)));
        if (const LvmNode* stripes = s.Child("stripes"); stripes && stripes->value.kind == LvmValue::kArray) {
          const auto& items = stripes->value.items;
          // The list alternates PV name and first extent: ["pv0", 0, "pv1", 128] gives two
          // stripes. Reading ends at the first malformed pair, and a name left without a number is
          // ignored.
          for (size_t i = 0; i + 1 < items.size(); i += 2) {
            if (items[i].kind != LvmValue::kText || items[i + 1].kind != LvmValue::kNumber || items[i + 1].number < 0 ||
                items[i + 1].number > kMaxCount)
              break;
            seg.stripes.push_back({items[i].text, static_cast<uint64_t>(items[i + 1].number)});
          }
        }
        // The refusal is kept on the volume instead of failing the parse, so the group's other
        // volumes stay usable. The first refused segment supplies the message.
        if (Refused(seg.type) && lv.refusal.empty())
          lv.refusal = "logical volume " + vg.name + "/" + lv.name + " is a " + seg.type +
                       " volume, which is not read here (only linear and striped volumes are)";
        lv.segments.push_back(std::move(seg));
      }
      // LvmVolumeRows walks the segments expecting each to start where the previous one ended, so
      // they must be in extent order whatever order the text has.
      std::sort(lv.segments.begin(), lv.segments.end(),
                [](const LvmSegment& a, const LvmSegment& b) { return a.startExtent < b.startExtent; });
      for (const auto& seg : lv.segments) lv.extents += seg.extentCount;
      vg.lvs.push_back(std::move(lv));
    }
  }
  return Status::Ok();
}

// Tries the metadata areas in the label's order and returns at the first whose header, text
// checksum and parse all succeed. If none does, the last problem met becomes the message.
Status ReadLvmPhysicalVolume(const std::string& path, LvmPhysicalVolume& pv) {
  SourceFile file;
  if (Status opened = file.Open(path); !opened.ok()) return opened;
  const int fd = file.fd();
  pv = LvmPhysicalVolume{};
  pv.path = path;
  std::vector<uint8_t> head(lvm::kLabelScanSectors * lvm::kSector, 0);
  // On a source shorter than the scan range, only the bytes really read are searched for a label.
  const uint32_t got = ReadHandle(fd, head.data(), static_cast<uint32_t>(head.size()), 0);
  if (!ParseLvmLabel(Bytes(head.data(), got), pv.label)) return {StatusCode::kNotFound, "no LVM2 label"};
  if (pv.label.metadataAreas.empty())
    return {StatusCode::kDamaged, "an LVM2 physical volume without a metadata area (its group is on another PV)"};
  std::string lastProblem = "the metadata area header is damaged";
  for (const auto& [areaStart, areaSize] : pv.label.metadataAreas) {
    std::vector<uint8_t> header(lvm::kMdaHeaderSize);
    if (!ReadAt(fd, areaStart, header)) continue;
    Bytes h(header);
    // The header's checksum is its first four bytes and covers the rest, from the magic on.
    if (LvmCrc(SubBytes(h, kMdaMagic, lvm::kMdaHeaderSize)) != read_le32(h, 0) ||
        !BytesEqual(h, kMdaMagic, std::string_view(kMdaMagicText, 16)) || read_le32(h, kMdaVersion) != 1)
      continue;
    // The label and the area header both state a size; the smaller one bounds the text and sets
    // where it wraps.
    const uint64_t size = std::min(areaSize, read_le64(h, kMdaSize));
    // The first location not marked ignored holds the current text.
    for (uint64_t o = kMdaLocations; InBounds(h, o, kRawLocnSize); o += kRawLocnSize) {
      const uint64_t offset = read_le64(h, o), length = read_le64(h, o + 8);
      if (offset == 0) break;
      // A location is 24 bytes: offset at 0, length at 8, checksum at 16 and flags at 20.
      if (read_le32(h, o + 20) & kRawLocnIgnored) continue;
      std::string text;
      if (!ReadMetadataText(fd, areaStart, size, offset, length, text)) {
        lastProblem = "the metadata text lies outside its area";
        // Leaves the location list, not the search: the outer loop goes on with the next metadata
        // area.
        break;
      }
      if (LvmCrc(Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size())) != read_le32(h, o + 16)) {
        lastProblem = "the metadata text's checksum does not match";
        break;
      }
      Status group = VolumeGroupOfText(text, pv.vg);
      if (group.ok()) return group;
      lastProblem = group.message();
      break;
    }
  }
  return {StatusCode::kDamaged, lastProblem};
}

// Produces rows in logical order, each a device name, a start and a length in bytes, which joined
// end to end make up the volume. With stripes null, a striped segment is always cut into one row
// per chunk; otherwise a virtual RAID may be added to that list and stand for the whole segment.
Status LvmVolumeRows(const LvmVolumeGroup& vg, const std::string& lvName,
                     const std::map<std::string, std::string>& pathOfPv, std::vector<LogicVolumeRow>& rows,
                     DeviceList* stripes) {
  rows.clear();
  const LvmLogicalVolume* lv = nullptr;
  for (const auto& l : vg.lvs)
    if (l.name == lvName) lv = &l;
  if (lv == nullptr) return {StatusCode::kNotFound, "volume group " + vg.name + " has no logical volume " + lvName};
  if (!lv->refusal.empty()) return {StatusCode::kUnsupported, lv->refusal};
  const std::string title = vg.name + "/" + lv->name;
  const uint64_t extentBytes = vg.extentSize * lvm::kSector;
  uint64_t expected = 0;
  for (const auto& seg : lv->segments) {
    // Catches overlaps as well as gaps. If one segment covers extents 0 to 99 and the next starts
    // at 120, extents 100 to 119 have no place on disk.
    if (seg.startExtent != expected)
      return {StatusCode::kDamaged, title + ": its segments leave extents " + std::to_string(expected) + " to " +
                                        std::to_string(seg.startExtent) + " unmapped"};
    expected = seg.startExtent + seg.extentCount;
    const uint64_t k = seg.stripes.size();
    if (k == 0 || seg.extentCount % k != 0)
      return {StatusCode::kDamaged, title + ": a segment of " + std::to_string(seg.extentCount) + " extents over " +
                                        std::to_string(k) + " stripes"};
    struct Area {
      std::string path;
      uint64_t start;
    };
    std::vector<Area> areas;
    // The extents are shared equally among the stripes, hence the divisibility check above: 300
    // extents over 3 stripes put 100 on each PV.
    const uint64_t perStripe = seg.extentCount / k;
    for (const auto& stripe : seg.stripes) {
      auto ref = std::find_if(vg.pvs.begin(), vg.pvs.end(), [&](const auto& p) { return p.name == stripe.pv; });
      if (ref == vg.pvs.end()) return {StatusCode::kDamaged, title + ": names PV " + stripe.pv + ", which the group lacks"};
      // Written as a subtraction after the first comparison, so the unsigned difference cannot go
      // below zero.
      if (stripe.firstExtent > ref->peCount || perStripe > ref->peCount - stripe.firstExtent)
        return {StatusCode::kDamaged, title + ": extents past the end of PV " + stripe.pv};
      auto path = pathOfPv.find(ref->uuid);
      if (path == pathOfPv.end())
        return {StatusCode::kNotFound, title + ": PV " + stripe.pv + " (UUID " + ref->uuid + ") is not among the members"};
      // With 512-byte sectors, pe_start 2048, 4 MiB extents and first extent 10, the area starts
      // at 1048576 + 41943040 = 42991616.
      areas.push_back({path->second, ref->peStart * lvm::kSector + stripe.firstExtent * extentBytes});
    }
    if (k == 1) {
      rows.push_back({areas[0].path, std::to_string(areas[0].start), std::to_string(seg.extentCount * extentBytes)});
      continue;
    }
    // Striped: chunk c lies on stripe c % k, at (c / k) chunks into that stripe's area.
    const uint64_t chunk = seg.stripeSize * lvm::kSector;
    if (chunk == 0 || (perStripe * extentBytes) % chunk != 0)
      return {StatusCode::kDamaged, title + ": stripe size " + std::to_string(seg.stripeSize) + " sectors does not divide its extents"};
    const uint64_t chunks = seg.extentCount * extentBytes / chunk;
    // BuildVirtualRaid takes a single start for all members, so this route needs equal area
    // starts, as well as a chunk size with a RAID block index and no more than kMaxRaidColumns
    // stripes. Failing any of these, the segment is cut into pieces below.
    const bool oneStart = std::all_of(areas.begin(), areas.end(), [&](const Area& a) { return a.start == areas[0].start; });
    if (stripes != nullptr && oneStart && RaidBlockIndexOfSize(chunk) >= 0 && k <= kMaxRaidColumns) {
      // One virtual RAID 0 over the stripes' PVs reads the segment without a piece per stripe.
      std::vector<RaidMemberSpec> members(k);
      for (uint64_t i = 0; i < k; ++i)
        if (Status described = DescribeRaidMember(areas[i].path, members[i]); !described.ok())
          return {described.code(), areas[i].path + ": " + described.message()};
      RaidGrid grid;
      GenerateRaidGrid(static_cast<uint32_t>(k), kRaidStripe, 0, 0, grid);
      DiskInfo& raid = NewVirtualRaid(*stripes);
      if (Status built = BuildVirtualRaid(&raid, members, grid, RaidBlockIndexOfSize(chunk), areas[0].start, nullptr);
          !built.ok())
        return {built.code(), title + ": " + built.message()};
      // The row starts at 0 because the area start was already given to the RAID; the length
      // confines it to this segment.
      rows.push_back({raid.displayName, "0", std::to_string(seg.extentCount * extentBytes)});
      continue;
    }
    // The limit counts rows from earlier segments too. A segment of 1 GiB in 64 KiB chunks alone
    // needs 16384 of them.
    if (chunks > lvm::kMaxPieces || rows.size() + chunks > lvm::kMaxPieces)
      return {StatusCode::kUnsupported, title + ": a striped volume of " + std::to_string(chunks) +
                                            " stripes is more than the " + std::to_string(lvm::kMaxPieces) +
                                            " pieces a logic volume is built from here"};
    for (uint64_t c = 0; c < chunks; ++c) {
      const Area& a = areas[c % k];
      rows.push_back({a.path, std::to_string(a.start + (c / k) * chunk), std::to_string(chunk)});
    }
  }
  if (rows.empty()) return {StatusCode::kDamaged, title + ": no segments"};
  return Status::Ok();
}

// Any PV that cannot be read ends the call, while a readable PV of another group only draws a
// warning and is left out. created may be null.
Status AddLvmVolume(DeviceList& list, const std::vector<std::string>& pvPaths, const std::string& vgName,
                    const std::string& lvName, OutputSink* out, DiskInfo** created) {
  auto refuse = [&](const Status& why) {
    PostOutputLine(out, "LVM", PrintableName(why.message()), kError);  // names read from disk
    return why;
  };
  std::map<std::string, std::string> pathOfPv;
  // Sized once and filled in place: group points into this vector, and growing it later would
  // leave that pointer dangling.
  std::vector<LvmPhysicalVolume> pvs(pvPaths.size());
  const LvmVolumeGroup* group = nullptr;
  for (size_t i = 0; i < pvPaths.size(); ++i) {
    const std::string& path = pvPaths[i];
    if (Status read = ReadLvmPhysicalVolume(path, pvs[i]); !read.ok())
      return refuse({read.code(), path + ": " + read.message()});
    if (pvs[i].vg.name != vgName) {
      PostOutputLine(out, "LVM",
                     PrintableName(path + ": a PV of volume group " + pvs[i].vg.name + ", not " + vgName + ": not used"),
                     kWarning);
      continue;
    }
    // Keyed by the dashless UUID from the label, the same form as ref.uuid. If two paths carry one
    // UUID, the later path replaces the earlier.
    pathOfPv[pvs[i].label.pvUuid] = path;
    // Every PV holds the group's metadata; the newest copy speaks for it.
    if (group == nullptr || pvs[i].vg.seqno > group->seqno) group = &pvs[i].vg;
  }
  if (group == nullptr) return refuse({StatusCode::kNotFound, "no PV given belongs to volume group " + vgName});
  std::vector<LogicVolumeRow> rows;
  if (Status laid = LvmVolumeRows(*group, lvName, pathOfPv, rows, &list); !laid.ok()) return refuse(laid);
  // The rows refer to PVs by path, so those not yet in the device list are opened before the
  // volume is created from them.
  for (const auto& [uuid, path] : pathOfPv) {
    if (FindDevice(list, path) != nullptr) continue;
    if (Status opened = OpenImageFile(path, list); !opened.ok()) return refuse({opened.code(), path + ": " + opened.message()});
  }
  DiskInfo* volume = nullptr;
  // CreateLogicVolume is given out itself, so its failure is returned without a further line from
  // refuse.
  if (Status made = CreateLogicVolume(list, rows, out, &volume); !made.ok()) return made;
  volume->displayName = vgName + "/" + lvName;
  if (created) *created = volume;
  return Status::Ok();
}

// One line for the PV and its group, then one per logical volume. The PV's own name comes from
// matching its label UUID against the group's list, and is left out when nothing matches.
std::vector<std::string> LvmSummaryLines(const LvmPhysicalVolume& pv) {
  std::vector<std::string> lines;
  std::string pvName;
  for (const auto& ref : pv.vg.pvs)
    if (ref.uuid == pv.label.pvUuid) pvName = ref.name;
  lines.push_back("LVM2 physical volume " + pv.label.pvUuid + (pvName.empty() ? "" : " (" + pvName + ")") +
                  ": volume group " + pv.vg.name + ", " + std::to_string(pv.vg.pvs.size()) + " PV" +
                  (pv.vg.pvs.size() == 1 ? "" : "s") + ", extent " + std::to_string(pv.vg.extentSize * lvm::kSector) +
                  " bytes, seqno " + std::to_string(pv.vg.seqno));
  for (const auto& lv : pv.vg.lvs) {
    std::string line = "  logical volume " + pv.vg.name + "/" + lv.name + ": " + lv.Kind() + ", " +
                       std::to_string(lv.extents * pv.vg.extentSize * lvm::kSector) + " bytes";
    // Only volumes without a refusal get the hint on how to read them.
    line += lv.refusal.empty() ? " (read it with --lv-name " + pv.vg.name + "/" + lv.name + " --member PV...)"
                               : ": not read here";
    lines.push_back(line);
  }
  return lines;
}

}  // namespace delver
