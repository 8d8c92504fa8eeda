// Entry points of this subsystem that are still being built: each answers
// "nothing done" until its real body replaces it. Remove an entry when its
// real definition lands.
#include "pass/pass.h"

void BuildHighLinePass() {}
void RebuildAll2in1PassTable() {}
