// Child processes, the watcher's log, simulator settings and folder snapshots of the file tests.
#include "files/files_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "support/files.h"

// Runs programs in processes of their own and turns what they leave behind into values a test can
// compare. ChildProcess starts a program with its output going to two files, Wait collects how it
// ended, and RunChild does both in one call. WatchSettings makes the environment entries that load
// the watcher into such a process, and ReadOperations parses the log it wrote. The other functions
// capture a folder's contents and prepare the simulated scanner's setting, data folder path and
// sheets.
extern char** environ;

namespace n40::test {

namespace fs = std::filesystem;

ChildProcess::ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                           const fs::path& outputBase)
    : out_(outputBase.string() + ".out"), err_(outputBase.string() + ".err") {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // An inherited variable is dropped when env names it, because with two entries of one name
        // a lookup would normally find the first, inherited one.
        for (const std::string& o : env) replaced = replaced || o.substr(0, o.find('=')) == name;
        if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // These pointers lead into the strings of environment, as those of argv do into args, so
    // neither vector may change before execve.
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string out = out_.string();
    const std::string err = err_.string();
    // Strings and arrays are built before the fork: if the test has other threads, the child may
    // make only async-signal-safe calls until execve, which rules out allocating memory.
    pid_ = ::fork();
    // If execve fails, the child leaves with status 127 instead of running on as a second copy of
    // the test.
    if (pid_ == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o >= 0) ::dup2(o, 1);
        if (e >= 0) ::dup2(e, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    EXPECT_GT(pid_, 0) << "fork failed";
}

// Blocks until the child ends by itself; nothing here kills it.
ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !waited_) Wait();
}

bool ChildProcess::Wait() {
    if (waited_) return signal_ == 0;
    waited_ = true;
    int status = 0;
    // The check of pid_ comes first because waitpid with -1, the value after a failed fork, would
    // collect any child of the test.
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) {
        exitCode_ = -1;
        return false;
    }
    if (WIFSIGNALED(status)) {
        signal_ = WTERMSIG(status);
        return false;
    }
    exitCode_ = WEXITSTATUS(status);
    return true;
}

std::string ChildProcess::Output() const { return ReadFileText(out_); }
std::string ChildProcess::Errors() const { return ReadFileText(err_); }

int RunChild(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& outputBase,
             std::string* errors) {
    ChildProcess child(args, env, outputBase);
    const bool exited = child.Wait();
    if (errors) *errors = child.Errors();
    // A process ended by SIGKILL, signal 9, gives 137.
    return exited ? child.ExitCode() : 128 + child.Signal();
}

std::vector<std::string> WatchSettings(const fs::path& folder, const fs::path& log, long killAt, long renameDelayMs) {
    return {"LD_PRELOAD=" N40_FILES_PRELOAD, "N40_FILEOPS_DIR=" + folder.string(), "N40_FILEOPS_LOG=" + log.string(),
            "N40_FILEOPS_KILL_AT=" + std::to_string(killAt),
            "N40_FILEOPS_RENAME_DELAY_MS=" + std::to_string(renameDelayMs)};
}

std::vector<FileOperation> ReadOperations(const fs::path& log) {
    std::vector<FileOperation> operations;
    std::istringstream in(ReadFileText(log));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        FileOperation o;
        // Fields are split at white space, so logged names must have none. A line such as "6 fsync
        // ." leaves second empty.
        fields >> o.number >> o.op >> o.name >> o.second;
        operations.push_back(o);
    }
    return operations;
}

FolderSnapshot Snapshot(const fs::path& folder) {
    FolderSnapshot snapshot;
    // With the error code, a folder that cannot be opened gives an empty snapshot instead of an
    // exception.
    std::error_code error;
    for (const auto& e : fs::directory_iterator(folder, error)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file()) {
            snapshot[name] = ReadFileBytes(e.path());
        } else {
            snapshot[name] = {'<', 'd', 'i', 'r', '>'};
        }
    }
    return snapshot;
}

std::string Names(const FolderSnapshot& snapshot) {
    std::string names;
    for (const auto& [name, bytes] : snapshot) names += (names.empty() ? "" : " ") + name;
    return names;
}

std::string SimulatorSetting(const CalibratedModel& model, const std::string& sheet, int sheets,
                             const fs::path& flashFile) {
    std::string setting = std::string(model.family) + "@0;serial=FILES1;sheets=";
    // Two sheets of "white" for a two-sided model give "white|white,white|white": commas part the
    // sheets, bars the two sides.
    for (int i = 0; i < sheets; ++i) setting += (i ? "," : "") + sheet + (model.twoSided ? "|" + sheet : "");
    if (model.flash) setting += ";flash=" + flashFile.string();
    return setting;
}

fs::path DataFolderOf(const CalibratedModel& model, const fs::path& appData) {
    return appData / model.maker / "scanner" / "RX410U";
}

void WriteGraySheet(const fs::path& path, int width, int height, int level) {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << width << " " << height << "\n255\n";
    // One byte per pixel, so level must be within 0 to 255, the maximum the header states.
    const std::string row(static_cast<std::size_t>(width), static_cast<char>(level));
    for (int y = 0; y < height; ++y) out << row;
}

}  // namespace n40::test
