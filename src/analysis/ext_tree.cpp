// Ext tree pass: names what is still unnamed, puts every entry under its parent or under
// "Extra Found Files", and makes the "Root" and "Extra Found Files" folders.
#include "analysis/entry_tree.h"
#include "analysis/ext.h"
#include "analysis/ext_internal.h"

namespace delver {

void BuildExtTree(FsAnalysis& analysis) {
  EntryTreeRules rules;
  rules.rootKey = kExtRootKey;
  rules.journalKey = analysis.partition ? ExtGeometryOf(*analysis.partition).journalInode : 0;
  BuildEntryTree(analysis.extEntries, rules);
}

}  // namespace delver
