// The six scan engines, one per model family.
#pragma once

#include "engine/scan_engine.h"

namespace n40 {

class CEngineRX410 : public CScanEngine {};
class CEngineBusinessCard : public CScanEngine {};
class CEngineRX720P : public CScanEngine {};
class CEnginePageRider : public CScanEngine {};
class CEngineRX640 : public CScanEngine {};
class CEngineNorvex40 : public CScanEngine {};

}  // namespace n40
