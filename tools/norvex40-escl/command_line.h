// Command line of norvex40-escl.
#pragma once

#include <string>
#include <vector>

namespace n40::escl {

// The port served when --listen names none: fixed, so that a client configured once finds it again.
inline constexpr int kDefaultPort = 8040;

struct Options {
    std::string host = "127.0.0.1";  // the loopback address: serving the network is a choice
    int port = kDefaultPort;         // 0: a free port, printed at start
    std::string model;               // empty: the model of the device, else RX410U
    int deviceIndex = -1;            // -d usbscanN
    bool simulate = false;
    std::string simulateSheet;       // --simulate FILE or FRONT|BACK
    bool announce = true;
    int jobTimeout = 60;             // seconds without a request before a job is dropped
    int pageWait = 10;               // seconds NextDocument waits for a page before 503
    bool verbose = false;
};

enum class Action { kServe, kHelp, kVersion };

struct ParsedCommandLine {
    Action action = Action::kServe;
    Options options;
    std::string error;  // non-empty: a bad command line (exit 1), or an unknown model (exit 2)
    int exitCode = 0;
};

// -d NAME: a device name usbscanN, or else a model name, as norvex40-scan takes it.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv);

// Splits ADDR:PORT ([ADDR]:PORT for IPv6); false when it does not read.
bool ParseListen(const std::string& text, std::string* host, int* port);

std::string HelpText();

}  // namespace n40::escl
