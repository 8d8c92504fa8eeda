// Door of the shared pieces every stage may use: the records handed between
// the stages (common/records.h, each noting its owner), the trace hooks
// (common/trace.h) and the end-around-carry word sum (common/wordsum.h).
// Other folders include this header only; the three behind it are the
// folder's own.
#pragma once

#include "common/records.h"
#include "common/trace.h"
#include "common/wordsum.h"
