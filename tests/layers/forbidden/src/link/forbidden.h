// A link header that takes a shared record header past common's one door:
// refused.
#pragma once
#include "common/common.h"
#include "common/records.h"
