// A model's data folder and the file names formed in it.
#include "engine/data_folder.h"

#include <cstring>

namespace n40 {

// Joins a stored folder and a file name by plain concatenation in fixed buffers; no separator is
// inserted. Set and FileName empty their result first, so a failure leaves "".
bool DataFolder::Set(const char* folder) {
    path_[0] = 0;
    if (!folder) return false;
    const std::size_t length = std::strlen(folder);
    if (length + 1 > kMaxPath) return false;
    std::memcpy(path_, folder, length + 1);
    return true;
}

bool DataFolder::FileName(const char* name, char (&out)[kMaxPath]) const {
    out[0] = 0;
    if (!name) return false;
    const std::size_t folderLength = std::strlen(path_);
    const std::size_t nameLength = std::strlen(name);
    // The 1 is the terminator: 200 + 59 + 1 fits in 260, 200 + 60 + 1 does not.
    if (folderLength == 0 || folderLength + nameLength + 1 > kMaxPath) return false;
    std::memcpy(out, path_, folderLength);
    std::memcpy(out + folderLength, name, nameLength + 1);
    return true;
}

}  // namespace n40
