// A small HTTP/1.1 server on 127.0.0.1 (a port of the system's choice) for
// download tests: each path answers with a status, a body and, on request,
// a lying length, an early close or a stall. One thread per connection,
// joined once it has finished and a later one arrives, or when the server
// is destroyed: a long-lived server keeps no finished threads.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

class HttpServer {
public:
    struct Response {
        int status = 200;
        std::string body;
        // Extra header lines, each ending in "\r\n".
        std::string headers;
        // Bytes of the body sent before the server closes or stalls (all
        // when npos); Content-Length always names the whole body.
        size_t sendBytes = std::string::npos;
        // Keep the connection open without sending more.
        bool stall = false;
    };

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" + path.
    std::string Url(const std::string& path) const;
    // Unknown paths answer 404.
    void Set(const std::string& path, Response response);
    // Request paths in arrival order.
    std::vector<std::string> Requests() const;
    // Starts the record of requests afresh.
    void ClearRequests();
    // Returns once every connection accepted so far has been served.
    void WaitUntilServed() const;

private:
    struct Connection {
        std::atomic<bool> done{false};
        std::thread thread;
    };
    void AcceptLoop();
    void Serve(int fd);

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> serving_{0};
    mutable std::mutex mutex_;
    std::map<std::string, Response> responses_;
    std::vector<std::string> requests_;
    std::list<Connection> connections_;
    std::thread acceptThread_;
};

// A listening socket on 127.0.0.1 whose queue is full, so that a further
// connection attempt gets no answer: for connect time-outs.
class FullListener {
public:
    FullListener();
    ~FullListener();
    int Port() const { return port_; }

private:
    int listenFd_ = -1;
    std::vector<int> fillers_;
    int port_ = 0;
};

} // namespace TestSupport
