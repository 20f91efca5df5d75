// The page in progress for hosts: where it lies on its sheet and where the sheet ends; and a wait for
// the paper sensor.
#include <algorithm>
#include <cstring>

#include "api/guarded.h"
#include "api/library_state.h"
#include "norvex40.h"

N40_API int N40_CDECL IO_GetPageState(PageState* state, int size) {
    if (!state || size <= 0) return 0;
    return n40::api::Guarded(0, [&] {
        n40::CScanner* front = n40::api::TheLibrary().Front();
        PageState full{};
        if (!front || front->GetPageState(&full) != 1) return 0;
        std::memcpy(state, &full, std::min<std::size_t>(static_cast<std::size_t>(size), sizeof full));
        return 1;
    });
}

N40_API int N40_CDECL IO_WaitForPaper(int present, int milliseconds) {
    return n40::api::Guarded(0, [&] {
        n40::CScanner* front = n40::api::TheLibrary().Front();
        return front ? front->WaitForPaper(present != 0, milliseconds) : 0;
    });
}
