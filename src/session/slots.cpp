// Storage of the process-wide slots and values.
#include "session/slots.h"

namespace n40 {

GlobalSlots g_slots;
ProcessValues g_values;

void ResetProcessValues() { g_values = ProcessValues{}; }

}  // namespace n40
