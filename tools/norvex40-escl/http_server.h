// The HTTP side of the server (libmicrohttpd, a thread per connection): the protocol's resources
// below /eSCL, the web page at / and the few resources it uses below /web.
#pragma once

#include <string>

#include <sys/socket.h>

#include "documents.h"
#include "service.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace n40::escl {

// The largest request body taken: scan settings are a few hundred bytes.
inline constexpr std::size_t kMaxBody = 64 * 1024;

class HttpServer {
public:
    HttpServer(ScannerService& service, Identity identity, bool verbose);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on the address (port 0: a free one); false with the reason.
    bool Start(const sockaddr* address, socklen_t length, std::string* error);
    // The port listened on.
    int Port() const { return port_; }
    // Closes the listening socket and every connection; requests that wait are woken first by
    // stopping the service.
    void Stop();

    // For the request handlers.
    struct Request;
    int Handle(::MHD_Connection* connection, const std::string& url, const std::string& method, Request& request);
    void Completed(Request& request, int termination);
    bool Verbose() const { return verbose_; }

private:
    ScannerService& service_;
    Identity identity_;
    bool verbose_;
    MHD_Daemon* daemon_ = nullptr;
    int port_ = 0;
};

// A job's resource below /eSCL/ScanJobs/: the job's id and what follows it ("", "NextDocument",
// "ScanImageInfo"); false for anything else (an id that is not a UUID, other resources, "..").
bool SplitJobPath(const std::string& path, const char* prefix, std::string* uuid, std::string* rest);

}  // namespace n40::escl
