// The data folder's calibration files between processes and across crashes: the hold, the journal
// of a commit, and the recovery that completes it.
#include "engine/calibration_folder.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "engine/data_folder.h"
#include "platform/durable_files.h"
#include "platform/folder_lock.h"
#include "platform/platform.h"
#include "platform/unique_files.h"

namespace n40 {

namespace fs = std::filesystem;

namespace {

constexpr char kJournalHeader[] = "norvex40 file set 1";
constexpr char kJournalEnd[] = "end";
// A journal names at most a calibration's files; anything longer is not one.
constexpr std::size_t kJournalMaxBytes = 64 * 1024;
// The unique-file service's suffix: ".~" and twelve lower-case hexadecimal digits.
constexpr char kTemporaryMark[] = ".~";
constexpr std::size_t kTemporaryDigits = 12;
// Calibration files and the merged files end so; only their temporary files are ever removed.
constexpr char kCalibrationExtension[] = ".dat";

// The holds of this process: the lock is taken by the outermost and shared by those inside it.
struct ProcessHolds {
    std::mutex mutex;
    int depth = 0;
    platform::FolderLock lock;
};

ProcessHolds& Holds() {
    static ProcessHolds holds;
    return holds;
}

// The folder without its trailing separator, as the system's calls take it.
std::string FolderPath(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path;
}

bool IsPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (c == '/' || c == '\\' || c == '\0' || c == '\t' || c == '\n' || c == '\r') return false;
    }
    return true;
}

// `name` is `base` + ".~" + twelve lower-case hexadecimal digits; the base into `base`.
bool SplitTemporary(const std::string& name, std::string* base) {
    const std::size_t mark = sizeof kTemporaryMark - 1;
    if (name.size() < mark + kTemporaryDigits + 1) return false;
    const std::size_t at = name.size() - kTemporaryDigits - mark;
    if (name.compare(at, mark, kTemporaryMark) != 0) return false;
    for (std::size_t i = at + mark; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    *base = name.substr(0, at);
    return true;
}

bool EndsWith(const std::string& text, const char* end) {
    const std::string e = end;
    return text.size() >= e.size() && text.compare(text.size() - e.size(), e.size(), e) == 0;
}

// A temporary file of a calibration file or of the journal: only such files are ever removed.
bool IsLeftover(const std::string& name) {
    std::string base;
    if (!SplitTemporary(name, &base)) return false;
    return base == kCommitJournalName || (EndsWith(base, kCalibrationExtension) && IsPlainName(base));
}

struct JournalEntry {
    std::string temporary;  // plain names in the data folder
    std::string name;
};

std::string JournalText(const std::vector<JournalEntry>& entries) {
    std::string text = std::string(kJournalHeader) + "\n";
    for (const JournalEntry& e : entries) text += e.temporary + "\t" + e.name + "\n";
    return text + kJournalEnd + "\n";
}

// The entries of a journal written by JournalText; false for anything else (a journal is outside
// input: only renames of a calibration's temporary file onto the name it was made beside are done).
bool ParseJournal(const std::string& text, std::vector<JournalEntry>* entries) {
    entries->clear();
    std::size_t at = 0;
    const auto line = [&](std::string* out) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) return false;
        *out = text.substr(at, end - at);
        at = end + 1;
        return true;
    };
    std::string l;
    if (!line(&l) || l != kJournalHeader) return false;
    while (line(&l)) {
        if (l == kJournalEnd) return at == text.size();
        const std::size_t tab = l.find('\t');
        if (tab == std::string::npos) return false;
        JournalEntry e{l.substr(0, tab), l.substr(tab + 1)};
        std::string base;
        if (!IsPlainName(e.name) || !SplitTemporary(e.temporary, &base) || base != e.name || !IsLeftover(e.temporary)) {
            return false;
        }
        entries->push_back(std::move(e));
    }
    return false;
}

bool ReadSmallFile(const std::string& path, std::string* text) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error))) return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    text->assign(kJournalMaxBytes + 1, '\0');
    const std::size_t got = std::fread(text->data(), 1, text->size(), file);
    std::fclose(file);
    text->resize(got);
    return got <= kJournalMaxBytes;
}

bool Exists(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Renames every temporary file the entries name that is still there; true when none is left.
bool CompleteRenames(const std::string& folder, const std::vector<JournalEntry>& entries) {
    bool complete = true;
    for (const JournalEntry& e : entries) {
        const std::string temporary = folder + e.temporary;
        // Gone: moved already, by the commit or an earlier recovery.
        if (!Exists(temporary)) continue;
        // A calibration's temporary file is a plain file: anything else under its name (a link put
        // there) never takes a calibration file's name, and goes with the leftovers.
        std::error_code error;
        if (!fs::is_regular_file(fs::symlink_status(temporary, error))) continue;
        if (!platform::MoveReplacing(temporary, folder + e.name)) complete = false;
    }
    platform::FlushFolder(FolderPath(folder));
    return complete;
}

void RemoveJournal(const std::string& folder) {
    std::error_code error;
    fs::remove(folder + kCommitJournalName, error);
    platform::FlushFolder(FolderPath(folder));
}

// Completes a commit that a journal records, then removes every temporary file no journal names.
// Under the folder's lock. A journal whose renames cannot all be done stays, with its files.
void Recover(const std::string& folder) {
    const std::string journal = folder + kCommitJournalName;
    std::vector<JournalEntry> entries;
    bool pending = false;
    if (Exists(journal)) {
        std::string text;
        if (ReadSmallFile(journal, &text) && ParseJournal(text, &entries)) {
            pending = !CompleteRenames(folder, entries);
            if (pending) {
                platform::CurrentServices().notices->DebugOutput(
                    "norvex40: the calibration files of an interrupted commit cannot all be put in place yet\n");
            }
        }
        if (!pending) RemoveJournal(folder);
    }
    bool removed = false;
    std::vector<std::string> names;
    if (!platform::ListFolder(FolderPath(folder), &names)) return;
    for (const std::string& name : names) {
        if (!IsLeftover(name)) continue;
        bool named = false;
        if (pending) {
            for (const JournalEntry& e : entries) named = named || e.temporary == name;
        }
        if (named) continue;
        std::error_code removeError;
        if (fs::is_directory(fs::symlink_status(folder + name, removeError))) continue;
        removed = fs::remove(folder + name, removeError) || removed;
    }
    if (removed) platform::FlushFolder(FolderPath(folder));
}

}  // namespace

DataFolderHold::DataFolderHold(const DataFolder& dataFolder, std::uint32_t waitMs, const char* purpose) {
    ProcessHolds& holds = Holds();
    std::lock_guard<std::mutex> guard(holds.mutex);
    if (holds.depth > 0) {
        ++holds.depth;
        held_ = true;
        return;
    }
    const std::string folder = dataFolder.Path();
    if (folder.empty()) {
        held_ = true;
        ++holds.depth;
        return;
    }
    switch (holds.lock.Acquire(FolderPath(folder), waitMs)) {
        case platform::FolderLock::Outcome::kHeld:
            // Best effort: memory that runs out leaves the leftovers for the next hold; the hold
            // itself stands.
            try {
                Recover(folder);
            } catch (const std::exception&) {
            }
            [[fallthrough]];
        case platform::FolderLock::Outcome::kUnavailable:
            held_ = true;
            ++holds.depth;
            return;
        case platform::FolderLock::Outcome::kBusy:
            break;
    }
    if (purpose) {
        char line[kMaxPath + 160];
        std::snprintf(line, sizeof line, "norvex40: %s: the data folder %s is in use by another process (waited %u ms)\n",
                      purpose, folder.c_str(), static_cast<unsigned>(waitMs));
        platform::CurrentServices().notices->DebugOutput(line);
    }
}

DataFolderHold::~DataFolderHold() {
    if (!held_) return;
    ProcessHolds& holds = Holds();
    std::lock_guard<std::mutex> guard(holds.mutex);
    if (--holds.depth == 0) holds.lock.Release();
}

void RecoverDataFolder(const DataFolder& folder) { const DataFolderHold hold(folder, 0, nullptr); }

CommitOutcome CommitFileSet(const DataFolder& dataFolder, const std::vector<StagedFile>& files) {
    const std::string folder = dataFolder.Path();
    if (folder.empty()) return CommitOutcome::kNotStarted;
    std::vector<JournalEntry> entries;
    for (const StagedFile& f : files) {
        if (f.path.compare(0, folder.size(), folder) != 0 || f.temporary.compare(0, folder.size(), folder) != 0) {
            return CommitOutcome::kNotStarted;
        }
        JournalEntry e{f.temporary.substr(folder.size()), f.path.substr(folder.size())};
        std::string base;
        if (!IsPlainName(e.name) || !SplitTemporary(e.temporary, &base) || base != e.name) {
            return CommitOutcome::kNotStarted;
        }
        // A folder in a file's place would stop the renames half-way: the set does not start.
        std::error_code error;
        if (fs::is_directory(fs::symlink_status(f.path, error)) || !Exists(f.temporary)) {
            return CommitOutcome::kNotStarted;
        }
        entries.push_back(std::move(e));
    }
    if (entries.empty()) return CommitOutcome::kDone;
    if (entries.size() == 1) {
        // One rename puts a single file in place at once: no journal is needed.
        if (!platform::MoveReplacing(files[0].temporary, files[0].path)) return CommitOutcome::kNotStarted;
        platform::FlushFolder(FolderPath(folder));
        return CommitOutcome::kDone;
    }

    // The commit point: the journal, complete and on the disk under its name.
    std::string journalTemporary;
    std::FILE* journal =
        platform::CreateUniqueFile(folder + kCommitJournalName, platform::FileAccess::kShared, &journalTemporary);
    if (!journal) return CommitOutcome::kNotStarted;
    const std::string text = JournalText(entries);
    bool written = std::fwrite(text.data(), 1, text.size(), journal) == text.size();
    written = platform::FlushFile(journal) && written;
    written = std::fclose(journal) == 0 && written;
    if (!written || !platform::MoveReplacing(journalTemporary, folder + kCommitJournalName)) {
        std::error_code error;
        fs::remove(journalTemporary, error);
        return CommitOutcome::kNotStarted;
    }
    if (!platform::FlushFolder(FolderPath(folder))) {
        // Not known to be lasting: the set is not committed, and its journal goes again.
        RemoveJournal(folder);
        return CommitOutcome::kNotStarted;
    }

    if (!CompleteRenames(folder, entries) && !CompleteRenames(folder, entries)) return CommitOutcome::kUnfinished;
    RemoveJournal(folder);
    return CommitOutcome::kDone;
}

}  // namespace n40
