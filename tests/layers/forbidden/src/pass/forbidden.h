// A pass header that may use swath but reaches past its door into what the
// swath files share among themselves: refused.
#pragma once
#include "swath/swath.h"
#include "swath/swath_internal.h"
