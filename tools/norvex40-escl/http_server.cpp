// The HTTP resources of the server.
#include "http_server.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include <microhttpd.h>

#include "settings.h"
#include "web_page.h"

namespace n40::escl {
namespace {

// Serves the eSCL resources and the browser page over libmicrohttpd. The library calls OnRequest
// several times for one request: a Request is made on the first call, gathers the body on the next
// ones, and goes to HttpServer::Handle when the body is complete. Handle picks the resource by
// path, asks the ScannerService and answers through Send or a helper that ends in it. OnCompleted
// then frees the Request and has a page whose transfer broke off given back. Connections run on
// threads of their own, so Handle can run several times at once.
constexpr char kJobs[] = "/eSCL/ScanJobs";
constexpr char kWebJobs[] = "/web/jobs";
// A connection that sends nothing for this long is closed (a client that sends a request slowly
// keeps a thread only this long); threads for at most this many connections.
constexpr unsigned kIdleSeconds = 20;
constexpr unsigned kMaxConnections = 256;

bool IsUuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Hex digits of either case pass. The cast matters because isxdigit must not be given a
        // negative char.
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

// The bytes of a page, kept alive while libmicrohttpd sends them.
struct Body {
    std::shared_ptr<const Bytes> bytes;
};

// pos counts from the start of the body, so no position has to be kept between calls.
ssize_t ReadBody(void* cls, uint64_t pos, char* buffer, size_t max) {
    const Bytes& bytes = *static_cast<Body*>(cls)->bytes;
    if (pos >= bytes.size()) return MHD_CONTENT_READER_END_OF_STREAM;
    const std::size_t n = std::min<std::size_t>(max, bytes.size() - static_cast<std::size_t>(pos));
    std::memcpy(buffer, bytes.data() + pos, n);
    return static_cast<ssize_t>(n);
}

// libmicrohttpd calls this when it destroys the response, which lets go of this share of the
// page's bytes.
void FreeBody(void* cls) { delete static_cast<Body*>(cls); }

// Takes over the response: once queued it is held by the library's own reference, so the caller's
// is dropped here whether or not queueing worked. Callers must not touch it afterwards. A null
// response, from a failed create, gives MHD_NO, which closes the connection.
MHD_Result Send(MHD_Connection* connection, unsigned status, MHD_Response* response) {
    if (!response) return MHD_NO;
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

MHD_Response* Text(const std::string& body, const char* type) {
    // Copied because body is often a temporary that is gone before the answer is sent.
    MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (r) {
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
        MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    }
    return r;
}

MHD_Result Plain(MHD_Connection* connection, unsigned status, const std::string& message) {
    return Send(connection, status, Text(message + "\n", "text/plain; charset=utf-8"));
}

MHD_Result Busy(MHD_Connection* connection, const std::string& message) {
    MHD_Response* r = Text(message + "\n", "text/plain; charset=utf-8");
    if (r) MHD_add_response_header(r, "Retry-After", "1");
    return Send(connection, MHD_HTTP_SERVICE_UNAVAILABLE, r);
}

MHD_Result SendBytes(MHD_Connection* connection, std::shared_ptr<const n40::escl::Bytes> bytes, const char* type,
                 const std::string& fileName) {
    const std::size_t size = bytes->size();
    auto* body = new Body{std::move(bytes)};
    // From here the response owns body and frees it through FreeBody; only when no response was
    // made must it be deleted by hand. 64 * 1024 is the block size for reads.
    MHD_Response* r = MHD_create_response_from_callback(size, 64 * 1024, ReadBody, body, FreeBody);
    if (!r) {
        delete body;
        return MHD_NO;
    }
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    // The name goes between the quotes as it stands, so it must contain no quote or line break. An
    // empty name leaves the header out.
    if (!fileName.empty()) {
        MHD_add_response_header(r, "Content-Disposition", ("attachment; filename=\"" + fileName + "\"").c_str());
    }
    return Send(connection, MHD_HTTP_OK, r);
}

// The host the client reached us by, for the job's absolute URL: only a plain host name or
// address with a port is used, anything else gives the address listened on.
std::string HostOf(MHD_Connection* connection, int port) {
    const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    std::string text = host ? host : "";
    // The client's own text goes back to it in the Location header and the admin URI, which is why
    // its characters and length are limited.
    const bool plain = !text.empty() && text.size() <= 255 &&
                       text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]") ==
                           std::string::npos;
    return plain ? text : "127.0.0.1:" + std::to_string(port);
}

}  // namespace

struct HttpServer::Request {
    std::string body;
    bool tooLarge = false;
    // A page handed out by this request, so that a transfer that breaks off gives it back.
    std::string jobUuid;
    int pageIndex = -1;
};

// Splits PREFIX/UUID/REST; PREFIX/UUID, with or without a last slash, gives an empty rest. The
// outputs can change even when it returns false, so they count only after true.
bool SplitJobPath(const std::string& path, const char* prefix, std::string* uuid, std::string* rest) {
    const std::string start = std::string(prefix) + "/";
    if (path.compare(0, start.size(), start) != 0) return false;
    const std::string tail = path.substr(start.size());
    const std::size_t slash = tail.find('/');
    *uuid = tail.substr(0, slash);
    *rest = slash == std::string::npos ? "" : tail.substr(slash + 1);
    return IsUuid(*uuid) && rest->find('/') == std::string::npos;
}

namespace {

extern "C" MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                const char* /*version*/, const char* upload, size_t* uploadSize, void** context) {
    auto* server = static_cast<HttpServer*>(cls);
    auto* request = static_cast<HttpServer::Request*>(*context);
    // The first call brings the headers only; returning MHD_YES without an answer asks for the
    // body.
    if (!request) {
        request = new HttpServer::Request;
        *context = request;
        // A body announced larger than the limit is refused before it is read.
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        // A request without the header, as with chunked encoding, passes here and is caught by the
        // count below.
        if (length && std::strtoull(length, nullptr, 10) > kMaxBody) {
            request->tooLarge = true;
            return Plain(connection, 413, "the request body is larger than " + std::to_string(kMaxBody) + " bytes");
        }
        return MHD_YES;
    }
    if (*uploadSize > 0) {
        // Once tooLarge is set, later pieces are dropped but still taken in, since an answer can
        // be queued only at the first call or after the whole body. Setting *uploadSize to 0 marks
        // a piece as used.
        if (request->body.size() + *uploadSize > kMaxBody) {
            request->tooLarge = true;
            request->body.clear();
        } else if (!request->tooLarge) {
            request->body.append(upload, *uploadSize);
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    if (request->tooLarge) {
        return Plain(connection, 413, "the request body is larger than " + std::to_string(kMaxBody) + " bytes");
    }
    const int result = server->Handle(connection, url ? url : "", method ? method : "", *request);
    return result ? MHD_YES : MHD_NO;
}

extern "C" void OnCompleted(void* cls, MHD_Connection*, void** context, MHD_RequestTerminationCode code) {
    auto* request = static_cast<HttpServer::Request*>(*context);
    if (!request) return;
    static_cast<HttpServer*>(cls)->Completed(*request, static_cast<int>(code));
    delete request;
    *context = nullptr;
}

extern "C" void OnLog(void* cls, const char* format, va_list args) {
    if (!static_cast<HttpServer*>(cls)->Verbose()) return;
    std::fputs("norvex40-escl: http: ", stderr);
    std::vfprintf(stderr, format, args);
}

}  // namespace

HttpServer::HttpServer(ScannerService& service, Identity identity, bool verbose)
    : service_(service), identity_(std::move(identity)), verbose_(verbose) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(const sockaddr* address, socklen_t /*length*/, std::string* error) {
    // A thread for each connection lets NextDocument wait for a page without holding up the other
    // clients; libmicrohttpd wants the internal polling flag along with it.
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG;
    if (address->sa_family == AF_INET6) flags |= MHD_USE_IPv6;
    // The port argument 0 is not used, as MHD_OPTION_SOCK_ADDR gives both address and port. The
    // logger comes first so that trouble with the later options is already reported through it.
    daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &OnRequest, this,
                               MHD_OPTION_EXTERNAL_LOGGER, &OnLog, this,
                               MHD_OPTION_SOCK_ADDR, address,
                               MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
                               MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
                               MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, this,
                               MHD_OPTION_END);
    if (!daemon_) {
        *error = std::string("cannot listen there: ") + std::strerror(errno);
        return false;
    }
    // Asks for the port really bound, which matters when port 0 was requested; HostOf falls back
    // on it.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info ? info->port : 0;
    return true;
}

void HttpServer::Stop() {
    // Waits for the connection threads to end. Clearing daemon_ makes a second call, as from the
    // destructor, do nothing.
    if (daemon_) MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

void HttpServer::Completed(Request& request, int termination) {
    // Any ending but a complete transfer counts, such as a timeout or a closed connection.
    // pageIndex counts from 0, the log from 1.
    if (request.pageIndex >= 0 && termination != MHD_REQUEST_TERMINATED_COMPLETED_OK) {
        if (verbose_) std::fprintf(stderr, "norvex40-escl: page %d of job %s not delivered\n", request.pageIndex + 1, request.jobUuid.c_str());
        service_.PageNotDelivered(request.jobUuid, request.pageIndex);
    }
}

// Runs once the request's body is in. Each path checks its own method, and what no branch takes
// ends in 404.
int HttpServer::Handle(MHD_Connection* connection, const std::string& url, const std::string& method, Request& request) {
    if (verbose_) std::fprintf(stderr, "norvex40-escl: %s %s\n", method.c_str(), url.c_str());
    const bool get = method == "GET" || method == "HEAD";
    auto wrongMethod = [&](const char* allow) {
        MHD_Response* r = Text("method not allowed\n", "text/plain; charset=utf-8");
        if (r) MHD_add_response_header(r, "Allow", allow);
        return Send(connection, MHD_HTTP_METHOD_NOT_ALLOWED, r);
    };

    if (url == "/" || url == "/index.html") {
        if (!get) return wrongMethod("GET, HEAD");
        // Not copied, and fetched by two calls: this relies on WebPage() giving the same
        // long-lived text each time.
        MHD_Response* r = MHD_create_response_from_buffer(WebPage().size(), const_cast<char*>(WebPage().data()),
                                                          MHD_RESPMEM_PERSISTENT);
        if (r) MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/html; charset=utf-8");
        return Send(connection, MHD_HTTP_OK, r);
    }
    if (url == "/eSCL/ScannerCapabilities") {
        if (!get) return wrongMethod("GET, HEAD");
        // A copy, because the admin link depends on the host this client used, and identity_ is
        // shared by the connection threads.
        Identity id = identity_;
        id.adminUri = "http://" + HostOf(connection, port_) + "/";
        return Send(connection, MHD_HTTP_OK, Text(CapabilitiesXml(service_.Model(), id), "text/xml"));
    }
    if (url == "/eSCL/ScannerStatus") {
        if (!get) return wrongMethod("GET, HEAD");
        return Send(connection, MHD_HTTP_OK, Text(StatusXml(service_.Status(std::string(kJobs) + "/")), "text/xml"));
    }
    if (url == kJobs) {
        if (method != "POST") return wrongMethod("POST");
        if (verbose_) std::fprintf(stderr, "norvex40-escl: settings: %.2000s\n", request.body.c_str());
        RequestedSettings requested;
        JobSettings settings;
        std::string reason;
        // Resolving for the model runs only when parsing succeeds, so reason comes from the step
        // that failed.
        if (!ParseScanSettings(request.body, &requested, &reason) ||
            !ResolveSettings(service_.Model(), requested, &settings, &reason)) {
            return Plain(connection, MHD_HTTP_BAD_REQUEST, reason);
        }
        const JobAnswer answer = service_.CreateJob(settings);
        // 503 goes through Busy to carry Retry-After; other refusals keep the status the service
        // chose.
        if (answer.status == 503) return Busy(connection, answer.reason);
        if (answer.status != 201) return Plain(connection, static_cast<unsigned>(answer.status), answer.reason);
        MHD_Response* r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
        if (r) {
            // The client builds on this URL for NextDocument, ScanImageInfo and DELETE, which
            // SplitJobPath matches below.
            const std::string location = "http://" + HostOf(connection, port_) + kJobs + "/" + answer.uuid;
            MHD_add_response_header(r, MHD_HTTP_HEADER_LOCATION, location.c_str());
        }
        return Send(connection, MHD_HTTP_CREATED, r);
    }
    std::string uuid;
    std::string rest;
    if (SplitJobPath(url, kJobs, &uuid, &rest)) {
        if (rest.empty()) {
            if (method != "DELETE") return wrongMethod("DELETE");
            return service_.CancelJob(uuid) ? Plain(connection, MHD_HTTP_OK, "cancelled")
                                            : Plain(connection, MHD_HTTP_NOT_FOUND, "no such job");
        }
        if (rest == "NextDocument") {
            // HEAD is refused because asking takes the next page from the service, and a HEAD
            // would use it up unsent.
            if (method != "GET") return wrongMethod("GET");
            PageAnswer answer = service_.NextPage(uuid);
            if (answer.status == 503) return Busy(connection, "the next page is not ready");
            if (answer.status != 200) return Plain(connection, MHD_HTTP_NOT_FOUND, "no more pages");
            // Noted before the transfer starts, so that Completed can give the page back if it
            // breaks off.
            request.jobUuid = uuid;
            request.pageIndex = answer.index;
            return SendBytes(connection, answer.page.file, MimeType(answer.page.format), "");
        }
        if (rest == "ScanImageInfo") {
            if (!get) return wrongMethod("GET, HEAD");
            Page page;
            if (!service_.LastPage(uuid, &page)) return Plain(connection, MHD_HTTP_NOT_FOUND, "no page of that job");
            return Send(connection, MHD_HTTP_OK,
                        Text(ImageInfoXml(std::string(kJobs) + "/" + uuid, uuid, page.width, page.height, page.bytesPerLine), "text/xml"));
        }
        return Plain(connection, MHD_HTTP_NOT_FOUND, "not found");
    }
    if (url == "/web/status") {
        if (!get) return wrongMethod("GET, HEAD");
        const CalibrationState c = service_.Calibration();
        const ModelCapabilities& m = service_.Model();
        const std::string json = "{\"model\":" + JsonString(identity_.makeAndModel) +
                                 ",\"serial\":" + JsonString(identity_.serial) +
                                 ",\"calibrating\":" + (c.running ? "true" : "false") +
                                 ",\"calibrationNeeded\":" + (c.needed ? "true" : "false") +
                                 ",\"calibration\":" + JsonString(c.result) +
                                 ",\"bothSidesOnly\":" + (m.sides == N40_SIDES_BOTH_ONLY ? "true" : "false") + "}\n";
        return Send(connection, MHD_HTTP_OK, Text(json, "application/json"));
    }
    if (url == "/web/calibrate") {
        if (method != "POST") return wrongMethod("POST");
        // 202 means calibration was started, not finished; /web/status shows whether it still
        // runs.
        return service_.StartCalibration() == 202 ? Plain(connection, MHD_HTTP_ACCEPTED, "calibrating")
                                                  : Busy(connection, "the scanner is busy");
    }
    if (SplitJobPath(url, kWebJobs, &uuid, &rest) && rest == "document.pdf") {
        if (!get) return wrongMethod("GET, HEAD");
        std::vector<Page> pages;
        bool complete = false;
        if (!service_.AllPages(uuid, &pages, &complete)) return Plain(connection, MHD_HTTP_NOT_FOUND, "no pages of that job are kept");
        // An unfinished job gets 503, so that the PDF is not built with sheets missing.
        if (!complete) return Busy(connection, "the job is still scanning");
        std::vector<PdfPage> sources;
        for (const Page& p : pages) sources.push_back(p.pdf);
        std::string reason;
        Bytes pdf = MakePdf(sources, &reason);
        // An empty result is how MakePdf tells of a failure, with the cause in reason.
        if (pdf.empty()) return Plain(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, reason);
        // The file name takes the first 8 digits of the UUID, so 1b4e28ba-... gives
        // scan-1b4e28ba.pdf. The response holds the only share of these bytes and frees them when
        // it is destroyed.
        return SendBytes(connection, std::make_shared<const Bytes>(std::move(pdf)), "application/pdf", "scan-" + uuid.substr(0, 8) + ".pdf");
    }
    return Plain(connection, MHD_HTTP_NOT_FOUND, "not found");
}

}  // namespace n40::escl
