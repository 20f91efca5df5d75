// What the tests of the calibration files share: hosts in processes of their own (the child program,
// the tool), the file-operation log of the preloaded watcher, the models' simulator settings, and
// whole-folder snapshots.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace n40::test {

// One process started from the test with the test's environment plus `env` (NAME=VALUE entries,
// replacing variables of those names), its standard output and error in files.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::filesystem::path& outputBase);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits for the end; true when the process exited (its status in ExitCode), false when a
    // signal ended it (in Signal).
    bool Wait();
    int ExitCode() const { return exitCode_; }
    int Signal() const { return signal_; }
    std::string Output() const;
    std::string Errors() const;
    int Pid() const { return pid_; }

private:
    int pid_ = -1;
    int exitCode_ = -1;
    int signal_ = 0;
    bool waited_ = false;
    std::filesystem::path out_;
    std::filesystem::path err_;
};

// Starts, waits for and returns the finished process's exit code (128 + signal when one ended it).
int RunChild(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const std::filesystem::path& outputBase, std::string* errors = nullptr);

// The preloaded watcher's settings for a process whose operations in `folder` count.
std::vector<std::string> WatchSettings(const std::filesystem::path& folder, const std::filesystem::path& log,
                                       long killAt = 0, long renameDelayMs = 0);

// One operation of the watcher's log: its number, what it was, the names it touched.
struct FileOperation {
    long number = 0;
    std::string op;
    std::string name;
    std::string second;
};
std::vector<FileOperation> ReadOperations(const std::filesystem::path& log);

// Every regular file of a folder with its bytes; other entries show as their name with "<dir>".
using FolderSnapshot = std::map<std::string, std::vector<std::uint8_t>>;
FolderSnapshot Snapshot(const std::filesystem::path& folder);
// The names of a snapshot, for messages.
std::string Names(const FolderSnapshot& snapshot);

// A model as the tests calibrate it in a child process.
struct CalibratedModel {
    const char* model;   // the model string a host passes
    const char* family;  // the simulator's family word
    const char* maker;   // "vantro" or "Pellanor": the data folder is APPDATA/maker/scanner/RX410U
    bool twoSided;       // its sheets have two sides
    bool flash;          // its calibration also goes into the scanner's flash
};

// Test names and messages show the model string.
inline void PrintTo(const CalibratedModel& model, std::ostream* out) { *out << model.model; }

// The simulator setting of `model` with `sheets` calibration sheets showing `sheet` (a sheet word
// of the setting or an image file) and, for a model with a flash, its flash kept in `flashFile`.
std::string SimulatorSetting(const CalibratedModel& model, const std::string& sheet, int sheets,
                             const std::filesystem::path& flashFile);

// The data folder of `model` under the application-data folder `appData`.
std::filesystem::path DataFolderOf(const CalibratedModel& model, const std::filesystem::path& appData);

// A binary gray image (PNM P5) of `level` everywhere: a calibration sheet that is not white, so that a
// calibration on it gives other references than one on the white sheet.
void WriteGraySheet(const std::filesystem::path& path, int width, int height, int level);

}  // namespace n40::test
