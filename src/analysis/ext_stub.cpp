// Placeholder until the Ext analyser lands; delete this file then.
#include "analysis/ext.h"

namespace delver {
void AnalyseExt(FsAnalysis& analysis) { analysis.ResetExt(); }
}  // namespace delver
