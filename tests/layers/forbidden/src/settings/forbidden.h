// A settings header that uses another stage: refused as well.
#pragma once
#include <link/link.h>
