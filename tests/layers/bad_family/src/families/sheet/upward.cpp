// Not allowed: one family reaching into another's folder.
#include "families/card/hardware.h"
