// The gamma and tone tables live with the hardware control, whose page set-up loads them; the
// engines' gamma operations use the same functions.
#pragma once

#include "hardware/gamma.h"
