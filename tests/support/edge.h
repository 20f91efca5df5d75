// Where a sharp edge of the test chart lies in a profile across it, for the geometry tests.
#pragma once

#include <optional>
#include <vector>

namespace n40::test {

// The first crossing of the mid level between the profile's extremes, in the wanted direction, to a
// fraction of a pixel (positions are pixel centres); nullopt without one or without contrast.
std::optional<double> Edge(const std::vector<double>& profile, bool falling);

}  // namespace n40::test
