// norvex40-escl: a scanner of the library served to the network as an eSCL ("AirScan") scanner,
// with a web page for browsers. `norvex40-escl --help` describes the command line.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../norvex40-scan/device_list.h"
#include "../norvex40-scan/options.h"
#include "announce.h"
#include "command_line.h"
#include "documents.h"
#include "http_server.h"
#include "norvex40.h"
#include "service.h"
#include "simulation.h"

#ifndef N40_VERSION
#define N40_VERSION "unknown"
#endif

namespace {

using namespace n40::escl;

constexpr int kExitBadOption = 1;
constexpr int kExitNoScanner = 3;
constexpr int kExitCannotListen = 4;
constexpr char kDefaultModel[] = "RX410U";

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "norvex40-escl: %s\n", message.c_str());
    return code;
}

std::vector<ScannerInfo> ListedScanners() {
    std::vector<ScannerInfo> list(128);
    const int count = IO_ListScanners(list.data(), static_cast<int>(list.size()));
    // The count is brought into the list's range before resizing: a negative one, such as -1,
    // gives an empty list, and one above 128 keeps the 128 entries there is room for.
    list.resize(static_cast<std::size_t>(std::clamp(count, 0, 128)));
    return list;
}

// The model to drive the scanner as: --model, else what the device (-d, or the first scanner
// listed) reports, else the default. Empty with the reason when -d names a device that cannot be.
std::string ChooseModel(const Options& o, std::string* problem, int* code) {
    if (o.simulate) return o.model.empty() ? kDefaultModel : o.model;
    if (o.deviceIndex >= 0) {
        const std::string reported = n40::scantool::ModelOfDevice(ListedScanners(), o.deviceIndex, problem, code);
        // --model wins over what the device reports, and also serves when the device's model is
        // not a known one. Any other failure leaves the name empty, and main then ends with the
        // problem and code set here.
        if (!o.model.empty() && (!reported.empty() || *code == n40::scantool::kExitUnknownModel)) return o.model;
        return reported;
    }
    if (!o.model.empty()) return o.model;
    for (const ScannerInfo& s : ListedScanners()) {
        // Takes the first scanner that is both ready and of a known model, and returns the table's
        // name for it rather than the string reported.
        if (s.state == N40_SCANNER_READY && n40::scantool::FindModel(s.model)) return n40::scantool::FindModel(s.model)->name;
    }
    return kDefaultModel;
}

bool IsLoopback(const sockaddr* a) {
    // An address whose first byte is 127 counts, whatever the others are. After ntohl the first
    // byte is the top one, so 0x7F000001 >> 24 gives 127.
    if (a->sa_family == AF_INET) return (ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) >> 24) == 127;
    if (a->sa_family == AF_INET6) return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr);
    return false;
}

bool IsAny(const sockaddr* a) {
    if (a->sa_family == AF_INET) return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr == htonl(INADDR_ANY);
    if (a->sa_family == AF_INET6) return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr);
    return false;
}

// The interface that carries the address listened on, so that the announcement names only where
// clients can connect; -1 for every interface.
int InterfaceOf(const sockaddr* a) {
    if (IsAny(a)) return -1;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return -1;
    int index = -1;
    for (ifaddrs* i = list; i && index < 0; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr, so that is tested before the
        // family. The casts below rely on both families being equal.
        if (!i->ifa_addr || i->ifa_addr->sa_family != a->sa_family) continue;
        const bool same = a->sa_family == AF_INET
                              ? std::memcmp(&reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr,
                                            &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, sizeof(in_addr)) == 0
                              : std::memcmp(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr,
                                            &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, sizeof(in6_addr)) == 0;
        if (same) index = static_cast<int>(if_nametoindex(i->ifa_name));
    }
    freeifaddrs(list);
    return index;
}

// Expects the port really listened on, which differs from the one asked for when that was 0. The
// interface is left for the caller to set.
Announcement AnnouncementOf(const ModelCapabilities& m, const Identity& id, int port) {
    Announcement a;
    a.name = id.makeAndModel;
    a.port = port;
    // gethostname gets one byte less than the buffer, so the last zero stays and the name is
    // terminated even when cut short.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string cs;
    // Each type adds its name and a comma, and the last comma is dropped: colour and gray without
    // line art give "color,grayscale".
    if (m.imageTypes & N40_IMAGE_COLOR) cs += "color,";
    if (m.imageTypes & N40_IMAGE_GRAY) cs += "grayscale,";
    if (m.imageTypes & N40_IMAGE_LINEART) cs += "binary,";
    if (!cs.empty()) cs.pop_back();
    a.txt = {"txtvers=1",
             "ty=" + id.makeAndModel,
             "rs=eSCL",
             std::string("vers=") + kProtocolVersion,
             "UUID=" + id.uuid,
             "pdl=application/pdf,image/jpeg,image/png",
             "cs=" + cs,
             "is=adf",
             std::string("duplex=") + (m.sides != N40_SIDES_FRONT ? "T" : "F"),
             "adminurl=http://" + std::string(host) + ".local:" + std::to_string(port) + "/",
             "note=USB scanner served by norvex40-escl"};
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    const ParsedCommandLine parsed = ParseCommandLine(argc, argv);
    if (!parsed.error.empty()) return Fail(parsed.exitCode, parsed.error);
    if (parsed.action == Action::kHelp) {
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    if (parsed.action == Action::kVersion) {
        std::printf("norvex40-escl %s\n", N40_VERSION);
        return 0;
    }
    const Options& o = parsed.options;

    addrinfo hints{};
    // Numeric hosts and ports only, so no name is looked up and start-up cannot wait for a name
    // server. That is why localhost is translated by hand below.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* address = nullptr;
    const std::string host = o.host == "localhost" ? "127.0.0.1" : o.host;
    // From here on the address list belongs to main: each early return below frees it, and it is
    // kept until the server listens and the address has been classified.
    if (getaddrinfo(host.c_str(), std::to_string(o.port).c_str(), &hints, &address) != 0 || !address) {
        return Fail(kExitBadOption, "--listen: " + o.host + " is not an IPv4 or IPv6 address");
    }

    std::string problem;
    int code = kExitNoScanner;
    const std::string modelName = ChooseModel(o, &problem, &code);
    if (modelName.empty()) {
        freeaddrinfo(address);
        return Fail(code, problem);
    }
    const n40::scantool::ModelInfo* info = n40::scantool::FindModel(modelName);
    const ModelCapabilities& model = *info->caps;
    // The simulation starts before the library is asked for a scanner, so that it goes through the
    // same selection and check. Without -d the index is negative, and the simulation gets 0.
    if (o.simulate) {
        n40::frontend::Simulation sim;
        sim.sheet = o.simulateSheet;
        sim.duplex = model.sides != N40_SIDES_FRONT;
        sim.deviceIndex = std::max(0, o.deviceIndex);
        std::string error;
        if (!n40::frontend::StartSimulation(model, sim, &error)) {
            freeaddrinfo(address);
            return Fail(kExitBadOption, error);
        }
    }
    if (o.deviceIndex >= 0) IO_SelectDevice(o.deviceIndex);
    if (IO_HasScanner(model.name) != 1) {
        freeaddrinfo(address);
        return Fail(kExitNoScanner, std::string("no ") + model.name + " scanner found");
    }
    char serial[128] = {};
    IO_GetSN(serial);

    Identity id;
    id.makeAndModel = std::string(model.vendor) + " " + model.name;
    id.serial = serial;
    id.uuid = ScannerUuid(model.name, id.serial);

    // Signals are taken by this thread alone (sigwait below); every thread started from here on
    // inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // Has to come before the service and the server start: a signal delivered to a thread that
    // does not block it would end the process at once and skip the orderly stop below.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A client that closes its connection during a response must not end the process; the write
    // fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);

    ServiceOptions options;
    options.jobTimeout = std::chrono::seconds(o.jobTimeout);
    options.pageWait = std::chrono::seconds(o.pageWait);
    ScannerService service(model, options);
    service.Start();
    HttpServer http(service, id, o.verbose);
    std::string error;
    if (!http.Start(address->ai_addr, address->ai_addrlen, &error)) {
        freeaddrinfo(address);
        service.Stop();
        return Fail(kExitCannotListen, "--listen " + o.host + ":" + std::to_string(o.port) + ": " + error);
    }
    const bool loopback = IsLoopback(address->ai_addr);
    const int interfaceIndex = InterfaceOf(address->ai_addr);
    // An IPv6 address needs brackets in a URL, or its colons would run into the one before the
    // port.
    const std::string shown = address->ai_family == AF_INET6 ? "[" + host + "]" : host;
    freeaddrinfo(address);
    std::printf("norvex40-escl: serving the %s at http://%s:%d/ (eSCL at /eSCL)\n", id.makeAndModel.c_str(), shown.c_str(),
                http.Port());
    // Stdout is buffered in blocks when it is not a terminal, and main waits for a signal next;
    // unflushed, the line could stay unseen until the end.
    std::fflush(stdout);

    std::unique_ptr<Announcer> announcer;
    if (o.announce && loopback) {
        std::fprintf(stderr, "norvex40-escl: serving this machine only (%s): not announced on the network\n", shown.c_str());
    } else if (o.announce) {
        Announcement a = AnnouncementOf(model, id, http.Port());
        a.interfaceIndex = interfaceIndex;
        announcer = Announcer::Start(a);
    }

    int received = 0;
    sigwait(&signals, &received);
    if (o.verbose) std::fprintf(stderr, "norvex40-escl: stopping (%s)\n", strsignal(received));
    // The announcement is withdrawn first, so that no new client is sent here while the service
    // and then the server shut down.
    announcer.reset();
    service.Stop();
    http.Stop();
    return 0;
}
