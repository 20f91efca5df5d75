// The calibration files of a model's data folder, shared with other processes and kept whole across
// crashes.
//
// One process at a time works on the folder's calibration files: a calibration from before its first
// file to its commit, a page set-up while it reads its references (DataFolderHold). A calibration
// writes every file in full under a temporary name beside its own and flushes it to the disk; its
// commit (CommitFileSet) then makes a journal that names the set lasting and renames each file over
// its name. Whoever next takes the folder first completes the renames of a journal that a killed
// process left behind and removes the temporary files that no journal names. So after any crash,
// from the next start of the library on, the folder holds the earlier set or the new one, whole, under
// the names hosts read, and nothing else of the calibration's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/data_folder.h"

namespace n40 {

// How long a calibration or a page set-up waits for another process to let go of the data folder.
inline constexpr std::uint32_t kDataFolderWaitMs = 3000;

// The journal of a commit in progress, in the data folder while the set's files are renamed.
inline constexpr char kCommitJournalName[] = ".norvex40-commit";

// Exclusive use of a data folder. Holds nest within a process: only the outermost takes the folder's
// lock (and recovers the folder first), the inner ones share it.
class DataFolderHold {
public:
    // Waits up to `waitMs` for another process's hold to end. When it does not end, `purpose` (what
    // gave up, for the debugger output; null: nothing is said) is reported and Held() is false.
    DataFolderHold(const DataFolder& folder, std::uint32_t waitMs, const char* purpose);
    ~DataFolderHold();
    DataFolderHold(const DataFolderHold&) = delete;
    DataFolderHold& operator=(const DataFolderHold&) = delete;

    // False only when another process kept the folder for the whole wait. A folder that cannot be
    // locked (none in force, missing, a system without such locks) counts as held: whatever is done
    // in it then fails or succeeds on its own.
    bool Held() const { return held_; }

private:
    bool held_ = false;
};

// At the start of a model's use of its data folder: completes or discards what a killed process left
// there, unless another process holds the folder right now (which then does it).
void RecoverDataFolder(const DataFolder& folder);

// One file of a set: its complete new content under `temporary`, flushed; its name `path`. Both lie
// in the data folder in force; `temporary` is the name the unique-file service made beside `path`.
struct StagedFile {
    std::string temporary;
    std::string path;
};

enum class CommitOutcome {
    kDone,        // every file is in place
    kNotStarted,  // nothing moved (a name outside the data folder, a folder in a file's place, the
                  // journal not written): the temporary files are the caller's to remove
    kUnfinished,  // committed, but a rename failed: the journal and the files it names stay for the
                  // next recovery to complete, and the caller must leave them alone
};

// Puts the whole set in place, under a DataFolderHold: the journal first, then the renames.
CommitOutcome CommitFileSet(const DataFolder& folder, const std::vector<StagedFile>& files);

}  // namespace n40
