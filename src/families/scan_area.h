// The scan-area object: the library's clamped copy of the current page request.
#pragma once

#include "norvex40.h"

namespace n40 {

class CScanArea {
public:
    CScanArea();
    virtual ~CScanArea();
    CScanArea(const CScanArea&) = delete;
    CScanArea& operator=(const CScanArea&) = delete;

    // Copies all 43 fields, then clamps the window: right above 900 becomes 900, a negative left or
    // top becomes 0. A null request leaves the copy as it was.
    void SetRequest(const PageRequest* request);
    // The current page request (all zero until the first SetRequest).
    PageRequest* Request() { return &request_; }

private:
    PageRequest request_{};
};

}  // namespace n40
