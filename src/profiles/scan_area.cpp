// The scan-area object.
#include "profiles/scan_area.h"

namespace n40 {

CScanArea::CScanArea() : request_(new PageRequest{}) {}

CScanArea::~CScanArea() { delete request_; }

void CScanArea::SetRequest(const PageRequest* request) {
    if (!request) return;
    *request_ = *request;
    // Only right has an upper limit, and only left and top a lower one: left -5 with right 1000
    // becomes 0 and 900.
    if (request_->right > 900) request_->right = 900;
    if (request_->left < 0) request_->left = 0;
    if (request_->top < 0) request_->top = 0;
}

}  // namespace n40
