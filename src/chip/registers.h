// Register access: the Chip's register operations (chip/chip.h) with the register map.
#pragma once

#include "chip/chip.h"
#include "chip/register_map.h"
