// Allowed: the card family is the sheet family's board.
#include "families/sheet/pins.h"
