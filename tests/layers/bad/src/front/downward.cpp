// Allowed: downwards.
#include "asic/registers.h"
