// Names of files in the current model's data folder (calibration references, markers).
#pragma once

#include <cstddef>

namespace n40 {

// The longest file name the library forms, terminator included.
inline constexpr std::size_t kMaxPath = 260;

// The model profile in force announces its data folder here when it is built and withdraws it when
// it goes, so that every layer can name data files without knowing the profile.
// `folder` ends with a path separator, or is empty when none could be formed; it must outlive the
// announcement.
void AnnounceDataFolder(const void* owner, const char* folder);
void WithdrawDataFolder(const void* owner);

// The data folder in force, ending with a path separator; empty when there is none.
const char* DataFolder();

// data folder + name into `out`; false when there is no data folder or the name does not fit.
bool DataFileName(const char* name, char (&out)[kMaxPath]);

}  // namespace n40
