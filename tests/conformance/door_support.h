// What the front doors that run a host as a child process share: the shell words of a command, its
// run, the PNM pages it writes, and the model table the library answers with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "front_door.h"
#include "norvex40.h"

namespace n40::conformance {

// `text` as one shell word.
std::string Quoted(const std::string& text);
// The mode as norvex40-scan's --mode and SANE's mode option name it.
const char* ModeWord(Mode mode);
// Millimetres as the front ends' options take them.
std::string Millimetres(double mm);

// Runs `command` (a shell command line) with its standard error in `errors`; empty when it exits 0,
// else what went wrong: the exit status and the first line of its errors.
std::string RunCommand(const std::string& command, const std::filesystem::path& errors);

// A binary PNM page (P4, P5, P6; maxval 255 or 65535; comments in the header), or an empty page.
Page ReadPnm(const std::filesystem::path& path);

// What the library's model table says of the model named `name` (as IO_HasScanner takes it).
std::optional<ModelCapabilities> ModelNamed(const std::string& name);

}  // namespace n40::conformance
