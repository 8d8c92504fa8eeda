// A swath header that reaches up into job control: the layer check must
// refuse it.
#pragma once
#include "swath/swath.h"
#include "api/api.h"
