// Walking an analysed tree depth first, each folder once, whatever the family: what listing,
// recovery and the window's tree share.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "analysis/result_view.h"

namespace delver {

// What a walk's visitor wants done after seeing an entry.
enum class WalkStep {
  kEnter,  // go on; a folder's children are visited next (when the walk recurses)
  kSkip,   // go on, but nothing below this entry
  kStop,   // end the whole walk
};

// Visits entry and, for folders, everything below it in depth-first order. Each folder's
// children are listed once: a folder reached again (stale blocks can make folders list each
// other) is not visited again, and onCycle is told.
//
// leave runs for a folder exactly when its visit answered kEnter and the folder was entered,
// after all its children; visitors that keep a stack of their own (open output folders) can
// push in visit and pop in leave.
struct TreeWalk {
  explicit TreeWalk(const ResultView& v) : view(v) {}
  const ResultView& view;
  // name is the entry's name in the folder it is visited in (a hard-linked file has one
  // per folder); path ends with it.
  std::function<WalkStep(ResultEntry& entry, const std::string& name, const std::string& path, int depth)> visit;
  std::function<void(ResultEntry& entry, const std::string& path)> onCycle;
  std::function<void(ResultEntry& entry, const std::string& path)> leave;
  std::set<const ResultEntry*> entered;
  // During visit: the stored bytes of the visited name where they differ from name (empty
  // when name is the stored name).
  const std::string* rawName = nullptr;

  // Returns false once visit asked to stop (folders entered so far are not left then).
  bool Walk(ResultEntry& entry, const std::string& path, int depth, bool recurse);
};

}  // namespace delver
