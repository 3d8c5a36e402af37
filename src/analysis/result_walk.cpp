#include "analysis/result_walk.h"

#include <vector>

namespace delver {

bool TreeWalk::Walk(ResultEntry& entry, const std::string& path, int depth, bool recurse) {
  // An explicit stack: damaged images can chain folders deeper than the call stack allows.
  // Frames keep where their folder's path ends in the one path being walked, not a copy of
  // it: a thousand nested folders with long names would otherwise hold every ancestor's
  // path at once.
  struct Frame {
    ResultEntry* folder;
    size_t pathLength;
    int depth;
    size_t next;
  };
  std::vector<Frame> stack;
  std::string current = path;
  auto enter = [&](ResultEntry& e, const std::string& n, int d) -> bool {
    bool folder = view.IsFolder(e);
    if (folder && entered.count(&e) != 0) {
      if (onCycle) onCycle(e, current);
      return true;
    }
    WalkStep answer = visit ? visit(e, n, current, d) : WalkStep::kEnter;
    if (answer == WalkStep::kStop) return false;
    if (answer == WalkStep::kEnter && recurse && folder) {
      entered.insert(&e);
      stack.push_back({&e, current.size(), d, 0});
    }
    return true;
  };
  size_t slash = path.rfind('/');
  rawName = &view.RawName(entry);
  if (!enter(entry, slash == std::string::npos ? path : path.substr(slash + 1), depth)) return false;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= view.ChildCount(*top.folder)) {
      Frame done = top;
      stack.pop_back();
      current.resize(done.pathLength);
      if (leave) leave(*done.folder, current);
      continue;
    }
    size_t index = top.next++;
    ResultEntry* child = view.Child(*top.folder, index);
    if (child == nullptr) continue;
    const std::string& childName = view.ChildName(*top.folder, index);
    rawName = &view.ChildRawName(*top.folder, index);
    current.resize(top.pathLength);
    current += '/';
    current += childName;
    if (!enter(*child, childName, top.depth + 1)) return false;
  }
  return true;
}

}  // namespace delver
