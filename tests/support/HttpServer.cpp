// The download tests' HTTP server and the full listener.
#include "support/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace TestSupport {

namespace {

// Binds to port 0, left by the zeroed address, so the system picks a free port and parallel test
// runs do not collide. The caller owns the returned socket; on failure it is closed here before
// the throw.
int ListenOnLoopback(int backlog, int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("http server: no socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        throw std::runtime_error("http server: bind or listen failed");
    }
    // The chosen port is known only to the system until it is asked back, in network byte order.
    socklen_t length = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    return fd;
}

const char* Reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// One send may take only part of the data, hence the loop. MSG_NOSIGNAL keeps a client that hung
// up from ending the test process with SIGPIPE; the error just stops the sending.
void SendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

} // namespace

HttpServer::HttpServer() {
    // Socket and port must be ready before the thread starts, since AcceptLoop polls the socket at
    // once.
    listenFd_ = ListenOnLoopback(16, port_);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

// The accept thread is joined first because it alone changes connections_; after that the list can
// be walked without a lock.
HttpServer::~HttpServer() {
    stop_ = true;
    acceptThread_.join();
    for (Connection& c : connections_) c.thread.join();
    close(listenFd_);
}

std::string HttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpServer::Set(const std::string& path, Response response) {
    std::lock_guard<std::mutex> lock(mutex_);
    responses_[path] = std::move(response);
}

std::vector<std::string> HttpServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void HttpServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
    requests_.shrink_to_fit();
}

// A stalled response counts as unserved until the destructor sets stop_, so do not wait while one
// is open.
void HttpServer::WaitUntilServed() const {
    while (serving_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void HttpServer::AcceptLoop() {
    while (!stop_) {
        // The short time-out lets the loop notice stop_ within about 20 ms when nobody connects.
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (!it->done) {
                ++it;
                continue;
            }
            it->thread.join();
            it = connections_.erase(it);
        }
        // The thread keeps a reference to its entry; a std::list leaves it valid while other
        // entries come and go.
        Connection& connection = connections_.emplace_back();
        // Counted before the thread starts, so WaitUntilServed also waits for a thread that has
        // not run yet.
        serving_++;
        connection.thread = std::thread([this, fd, &connection] {
            Serve(fd);
            connection.done = true;
            serving_--;
        });
    }
}

void HttpServer::Serve(int fd) {
    std::string request;
    char buffer[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The header may arrive in pieces. A client that sends nothing for 10 seconds is recorded with
    // an empty path.
    while (request.find("\r\n\r\n") == std::string::npos && !stop_ && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
    }
    // For "GET /a.pk3 HTTP/1.1" start is 3 and end is 10, which gives the six characters "/a.pk3".
    size_t start = request.find(' ');
    size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
    std::string path = end == std::string::npos ? "" : request.substr(start + 1, end - start - 1);
    // Copied under the lock, so a slow or stalled answer does not block Set or other connections.
    Response response;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(path);
        auto found = responses_.find(path);
        if (found != responses_.end()) {
            response = found->second;
        } else {
            response.status = 404;
            response.body = "not here";
        }
    }
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) +
                       "\r\nContent-Length: " + std::to_string(response.body.size()) +
                       "\r\nConnection: close\r\n" + response.headers + "\r\n";
    // With a 10-byte body and sendBytes 4, the header promises 10 bytes and 4 follow.
    SendAll(fd, head + response.body.substr(0, response.sendBytes));
    while (response.stall && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    close(fd);
}

FullListener::FullListener() {
    listenFd_ = ListenOnLoopback(0, port_);
    // Connections nobody accepts fill the queue; later SYNs are dropped.
    for (int i = 0; i < 4; i++) {
        // Non-blocking, because a connect to the full queue would otherwise hang the constructor.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_));
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        fillers_.push_back(fd);
    }
    // Gives the handshakes time to fill the queue before a test connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

FullListener::~FullListener() {
    for (int fd : fillers_) close(fd);
    close(listenFd_);
}

} // namespace TestSupport
