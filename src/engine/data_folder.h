// A model's data folder (calibration references, markers) and the file names formed in it.
#pragma once

#include <cstddef>

namespace n40 {

// The longest file name the library forms, terminator included.
inline constexpr std::size_t kMaxPath = 260;

// The folder ends with a path separator, or is empty when none could be formed (every file name
// built from it then fails). The model's owner builds it once and hands it down by reference.
class DataFolder {
public:
    DataFolder() = default;

    // Takes `folder` (ending with a path separator); false, and empty, when it does not fit.
    bool Set(const char* folder);
    void Clear() { path_[0] = 0; }

    // The folder, "" when there is none.
    const char* Path() const { return path_; }
    bool Empty() const { return path_[0] == 0; }

    // folder + name into `out`; false when there is no folder or the name does not fit.
    bool FileName(const char* name, char (&out)[kMaxPath]) const;

private:
    char path_[kMaxPath] = {};
};

}  // namespace n40
