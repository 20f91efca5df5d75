// The scanner announced on the local network by mDNS/DNS-SD as an eSCL scanner (_uscan._tcp),
// through the Avahi daemon.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace n40::escl {

struct Announcement {
    std::string name;                 // the service's name (Avahi picks another on a collision)
    int port = 0;
    int interfaceIndex = -1;          // -1: every interface
    std::vector<std::string> txt;     // "key=value" records
};

class Announcer {
public:
    // Starts announcing; when no Avahi daemon runs (or it fails) says so once on stderr and returns
    // an announcer that does nothing.
    static std::unique_ptr<Announcer> Start(const Announcement& what);
    ~Announcer();
    Announcer(const Announcer&) = delete;
    Announcer& operator=(const Announcer&) = delete;

    struct State;

private:
    explicit Announcer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace n40::escl
