// The six scan engines, one per model family.
#pragma once

#include "engine/engine_business_card.h"
#include "engine/engine_norvex40.h"
#include "engine/engine_pagerider.h"
#include "engine/engine_rx410.h"
#include "engine/engine_rx640.h"
#include "engine/engine_rx720p.h"
