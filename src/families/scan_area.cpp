// The scan-area object.
#include "families/scan_area.h"

namespace n40 {

// The private request lives inside the object, so building one cannot fail halfway.
CScanArea::CScanArea() = default;

CScanArea::~CScanArea() = default;

void CScanArea::SetRequest(const PageRequest* request) {
    if (!request) return;
    request_ = *request;
    if (request_.right > 900) request_.right = 900;
    if (request_.left < 0) request_.left = 0;
    if (request_.top < 0) request_.top = 0;
}

}  // namespace n40
