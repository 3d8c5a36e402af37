#include "analysis/result_walk.h"

#include <vector>

namespace delver {

bool TreeWalk::Walk(ResultEntry& entry, const std::string& path, int depth, bool recurse) {
  // An explicit stack: damaged images can chain folders deeper than the call stack allows.
  struct Frame {
    ResultEntry* folder;
    std::string path;
    int depth;
    size_t next;
  };
  std::vector<Frame> stack;
  auto enter = [&](ResultEntry& e, const std::string& n, const std::string& p, int d) -> bool {
    bool folder = view.IsFolder(e);
    if (folder && entered.count(&e) != 0) {
      if (onCycle) onCycle(e, p);
      return true;
    }
    WalkStep answer = visit ? visit(e, n, p, d) : WalkStep::kEnter;
    if (answer == WalkStep::kStop) return false;
    if (answer == WalkStep::kEnter && recurse && folder) {
      entered.insert(&e);
      stack.push_back({&e, p, d, 0});
    }
    return true;
  };
  size_t slash = path.rfind('/');
  rawName = &view.RawName(entry);
  if (!enter(entry, slash == std::string::npos ? path : path.substr(slash + 1), path, depth)) return false;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= view.ChildCount(*top.folder)) {
      Frame done = std::move(top);
      stack.pop_back();
      if (leave) leave(*done.folder, done.path);
      continue;
    }
    size_t index = top.next++;
    ResultEntry* child = view.Child(*top.folder, index);
    if (child == nullptr) continue;
    const std::string& childName = view.ChildName(*top.folder, index);
    rawName = &view.ChildRawName(*top.folder, index);
    std::string childPath = top.path + "/" + childName;
    if (!enter(*child, childName, childPath, top.depth + 1)) return false;
  }
  return true;
}

}  // namespace delver
