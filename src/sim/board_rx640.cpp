// The RX640 board's second sheet sensor.
#include "sim/board_rx640.h"

#include "sim/mech.h"

namespace n40::sim::rx640 {

bool SecondSensorSeesSheet(const Mechanics& mechanics) {
    const auto* scan = dynamic_cast<const ScanMechanics*>(&mechanics);
    if (!scan) return false;
    const Feeder& feeder = scan->feeder();
    const Sheet* sheet = feeder.Current();
    if (!sheet) return false;
    const double edge = feeder.LeadingEdge();
    // The sheet covers the path from its trailing edge (edge - length) to its leading edge, both
    // ends included: an 11-inch sheet is seen from 0.45 to 11.45.
    return edge >= kSecondSensorInch && edge - sheet->length() <= kSecondSensorInch;
}

}  // namespace n40::sim::rx640
