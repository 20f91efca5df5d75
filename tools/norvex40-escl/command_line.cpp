// Command line of norvex40-escl.
#include "command_line.h"

#include <charconv>
#include <cstring>

#include "../norvex40-scan/options.h"

namespace n40::escl {
namespace {

// Turns argv into a ParsedCommandLine and splits listen addresses. ParseCommandLine walks the
// arguments once, filling Options as it goes; the first bad one ends the walk, and Bad returns a
// fresh result that carries only the message and exit code. ParseListen serves --listen, and
// ReadInt checks the numbers for both. Nothing is printed here: the outcome lies in action, error
// and exitCode.
bool ReadInt(const std::string& text, int low, int high, int* value) {
    int v = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The number must fill the whole text: for "80x" from_chars stops at the x, so end falls
    // short, and an empty text is an error. On failure *value keeps what it had.
    if (error != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
    *value = v;
    return true;
}

ParsedCommandLine Bad(std::string message, int code = 1) {
    ParsedCommandLine p;
    p.error = std::move(message);
    p.exitCode = code;
    return p;
}

}  // namespace

// Neither output changes on failure: the port is read as the last check and the host is set after
// it. The host is only split off, not tested as an address.
bool ParseListen(const std::string& text, std::string* host, int* port) {
    std::string address;
    std::string digits;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        // For [::1]:8040 close is 4, so the address is the 3 characters from 1 and the digits
        // start at 6.
        address = text.substr(1, close - 1);
        digits = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        // A second colon means an IPv6 address without brackets, where the port could not be told
        // from the last group.
        if (colon == std::string::npos || text.find(':') != colon) return false;
        address = text.substr(0, colon);
        digits = text.substr(colon + 1);
    }
    if (address.empty() || !ReadInt(digits, 0, 65535, port)) return false;
    *host = address;
    return true;
}

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
    ParsedCommandLine parsed;
    Options& o = parsed.options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        std::string value;
        bool attached = false;
        // The first '=' splits, so a value may hold more of them. Short options are not split:
        // -d=NAME ends as an unknown option.
        if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
            value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
            attached = true;
        }
        // An attached value is used even when empty, which is why some callers test value.empty().
        // Otherwise the next argument is taken whatever it looks like, and i moves past it.
        auto needValue = [&]() {
            if (attached) return true;
            if (i + 1 >= argc || !argv[i + 1]) return false;
            value = argv[++i];
            return true;
        };
        auto noValue = [&]() { return !attached; };
        if (arg == "-h" || arg == "--help") {
            parsed.action = Action::kHelp;
            return parsed;
        }
        if (arg == "-V" || arg == "--version") {
            parsed.action = Action::kVersion;
            return parsed;
        }
        if (arg == "--listen") {
            if (!needValue() || !ParseListen(value, &o.host, &o.port)) {
                return Bad("--listen needs ADDRESS:PORT, for example 127.0.0.1:8040 or [::1]:8040");
            }
        } else if (arg == "-d" || arg == "--device-name") {
            if (!needValue() || value.empty()) return Bad(arg + " needs a device or model name");
            o.deviceIndex = scantool::DeviceIndexOf(value);
            // A name that is not a device name counts as a model. With both -d MODEL and --model
            // the last one stands.
            if (o.deviceIndex < 0) o.model = value;
        } else if (arg == "--model") {
            if (!needValue() || value.empty()) return Bad("--model needs a model name");
            o.model = value;
        } else if (arg == "--simulate") {
            o.simulate = true;
            // The file is optional, so a separate argument is taken only when it is non-empty and
            // does not begin with '-'. A file named that way needs the --simulate=FILE form.
            if (attached) {
                if (value.empty()) return Bad("--simulate=: the sheet's file name is empty");
                o.simulateSheet = value;
            } else if (i + 1 < argc && argv[i + 1] && argv[i + 1][0] != '-' && argv[i + 1][0] != 0) {
                o.simulateSheet = argv[++i];
            }
            if (o.simulateSheet.find_first_of(";,") != std::string::npos) {
                return Bad("--simulate: the sheet's file name must not contain ';' or ','");
            }
        } else if (arg == "--no-announce") {
            if (!noValue()) return Bad(arg + " takes no value");
            o.announce = false;
        } else if (arg == "--job-timeout") {
            if (!needValue() || !ReadInt(value, 1, 86400, &o.jobTimeout)) return Bad("--job-timeout needs seconds, 1 to 86400");
        } else if (arg == "--page-wait") {
            if (!needValue() || !ReadInt(value, 0, 600, &o.pageWait)) return Bad("--page-wait needs seconds, 0 to 600");
        } else if (arg == "-v" || arg == "--verbose") {
            if (!noValue()) return Bad(arg + " takes no value");
            o.verbose = true;
        } else {
            return Bad("unknown option " + arg + " (--help lists the options)");
        }
    }
    // Checked once the last of -d and --model is known. An empty model passes, since the device
    // may supply it.
    if (!o.model.empty() && !scantool::FindModel(o.model)) {
        return Bad("unknown model \"" + o.model + "\" (norvex40-scan --list-models lists them)", 2);
    }
    // Stores the name as the found entry spells it; the check above has ruled out a null result.
    if (!o.model.empty()) o.model = scantool::FindModel(o.model)->name;
    return parsed;
}

// The defaults in this text (port 8040, 60 and 10 seconds) are typed by hand and must follow
// kDefaultPort and Options when those change.
std::string HelpText() {
    return "usage: norvex40-escl [options]\n"
           "Serves a scanner to the network as an eSCL (AirScan) scanner, with a web page for browsers.\n"
           "\n"
           "  --listen ADDR:PORT      the address and port to serve (default 127.0.0.1:8040, this\n"
           "                          machine only; 0.0.0.0:8040 serves every network; port 0 picks\n"
           "                          a free one); [ADDR]:PORT for IPv6\n"
           "  -d, --device-name NAME  the scanner: a device norvex40-scan -L lists (usbscan0 to\n"
           "                          usbscan127), or a model name, for the first scanner found\n"
           "  --model NAME            the model, also of the device -d names (default: the model\n"
           "                          the device reports, else RX410U)\n"
           "  --simulate [FILE]       serve a simulated scanner of the model, with the built-in test\n"
           "                          chart as its one sheet or the image FILE (FRONT|BACK: both\n"
           "                          sides); NORVEX40_SIM with --model gives more sheets\n"
           "  --no-announce           do not announce the scanner by mDNS (Avahi)\n"
           "  --job-timeout SECONDS   drop a job nobody asks about for this long (default 60)\n"
           "  --page-wait SECONDS     how long a request for the next page waits for it before\n"
           "                          answering 503, retry (default 10)\n"
           "  -v, --verbose           log every request on stderr\n"
           "  -h, --help              print this help and exit\n"
           "  -V, --version           print the version and exit\n"
           "\n"
           "Exit status: 0 stopped by a signal (SIGTERM, SIGINT), 1 bad option, 2 unknown model,\n"
           "3 no scanner found, 4 cannot listen.\n";
}

}  // namespace n40::escl
