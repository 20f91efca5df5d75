// Deliberately wrong: the chip library reaching up to the front object.
#include "front/scanner.h"
