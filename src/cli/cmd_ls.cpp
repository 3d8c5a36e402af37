// delver ls: the analysed tree as a readable listing or as JSON Lines.
#include <cstdio>
#include <string>

#include "analysis/content.h"
#include "cli/analysis_session.h"
#include "common/format.h"

namespace delver::cli {

namespace {

class Lister {
 public:
  explicit Lister(const LsArgs& args) : args_(args) {}

  // raw: the name's bytes on disk where they differ from name (else empty).
  void Print(const ExtEntry& e, const std::string& name, const std::string& raw, uint64_t id,
             const std::string& path) {
    bool deleted = IsDeletedKind(e.entryKind);
    if (args_.deletedOnly && !deleted) return;
    line_.clear();
    if (args_.json) {
      line_ += "{\"path\": ";
      AppendJsonString(line_, path);
      line_ += ", \"name\": ";
      AppendJsonString(line_, name);
      if (!raw.empty()) {
        static const char kHex[] = "0123456789abcdef";
        line_ += ", \"nameHex\": \"";
        for (unsigned char c : raw) {
          line_.push_back(kHex[c >> 4]);
          line_.push_back(kHex[c & 15]);
        }
        line_ += "\"";
      }
      line_ += ", \"id\": ";
      line_ += std::to_string(id);
      line_ += ", \"kind\": \"";
      line_ += EntryKindName(e);
      line_ += deleted ? "\", \"deleted\": true, \"size\": " : "\", \"deleted\": false, \"size\": ";
      line_ += std::to_string(e.fileSize);
      line_ += ", \"mtime\": ";
      line_ += std::to_string(e.modifyTime);
      line_ += ", \"ctime\": ";
      line_ += std::to_string(e.changeTime);
      line_ += "}\n";
    } else {
      char head[128];
      std::snprintf(head, sizeof head, "%-6s %-7s %14llu  %-19s  #%-9llu ", EntryKindName(e),
                    deleted ? "deleted" : "-", static_cast<unsigned long long>(e.fileSize),
                    FormatUnixTime(e.modifyTime).c_str(), static_cast<unsigned long long>(id));
      line_ += head;
      line_ += PrintableName(path);
      if (ExtIsSymlink(e)) line_ += " (link)";
      line_ += "\n";
    }
    std::fwrite(line_.data(), 1, line_.size(), stdout);
  }

 private:
  const LsArgs& args_;
  std::string line_;
};

}  // namespace

int RunLs(const LsArgs& args) {
  // Deliberately never destroyed: freeing a million entries one by one at exit costs a
  // good part of the time of the whole listing, and the process ends right after.
  static AnalysisSession* kept = new AnalysisSession;
  AnalysisSession& session = *kept;
  int status = session.Open(args.target, args.partition, args.common);
  if (status != kExitOk) return status;
  static char outBuffer[1 << 16];
  std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);

  FsAnalysis& analysis = session.analysis();
  auto keyOf = [](const ExtEntry* e) { return EntryMap<ExtEntry>::KeyOf(*e); };
  Lister lister(args);
  int cycles = 0;
  TreeWalk walk(analysis);
  walk.visit = [&](ExtEntry& e, const std::string& name, const std::string& path, int) {
    lister.Print(e, name, walk.rawName ? *walk.rawName : std::string(), keyOf(&e), path);
    return WalkStep::kEnter;
  };
  walk.onCycle = [&](ExtEntry& e, const std::string& path) {
    if (cycles++ < 20 && !args.common.quiet)
      std::fprintf(stderr, "delver: %s: folder already listed elsewhere (folders that list each other); not repeated\n",
                   PrintableName(path).c_str());
  };

  std::vector<std::pair<ExtEntry*, std::string>> starts;
  if (args.path.empty()) {
    for (ExtEntry* top : session.TopFolders()) starts.emplace_back(top, top->entryName);
    for (auto& [e, path] : starts)
      if (!walk.Walk(*e, path, 0, args.recursive)) break;
  } else {
    std::string path, error, name, raw;
    ExtEntry* e = session.Resolve(args.path, path, error, &name, &raw);
    if (e == nullptr) {
      Complain(error);
      return kExitUsage;
    }
    if (!EntryIsFolder(*e)) {
      lister.Print(*e, name, raw, keyOf(e), path);
    } else {
      // Like ls: a folder shows what it holds.
      walk.entered.insert(e);
      for (size_t k = 0; k < e->children.size(); ++k)
        if (e->children[k] && !walk.Walk(*e->children[k], path + "/" + analysis.ExtChildName(*e, k), 1, args.recursive)) break;
    }
  }
  if (cycles > 20 && !args.common.quiet)
    std::fprintf(stderr, "delver: %d folders in all were already listed elsewhere\n", cycles);
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace delver::cli
