// A knowledge server that accepts every connection and never says a word: a loopback TCP listener
// whose thread accepts, counts and holds each connection until stop() closes them all (the clients
// then see the connection end at once and fail).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmora::kbtest {

class SilentServer {
public:
    // `ip` must be a loopback address; port 0 picks a free one.
    explicit SilentServer(const char* ip, std::uint16_t port = 0) {
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_fd_ < 0 || pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("socket/pipe failed");
        int one = 1;
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        if (inet_pton(AF_INET, ip, &a.sin_addr) != 1 || (ntohl(a.sin_addr.s_addr) >> 24) != 127)
            throw std::runtime_error("loopback addresses only");
        if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_fd_, 512) != 0)
            throw std::runtime_error(std::string("cannot listen on ") + ip);
        socklen_t len = sizeof a;
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentServer() { stop(); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_.load(); }

    // Closes the listener and every held connection; idempotent.
    void stop() {
        if (!thread_.joinable()) return;
        const char byte = 0;
        (void)!write(stop_pipe_[1], &byte, 1);
        thread_.join();
        for (int fd : held_) close(fd);
        held_.clear();
        close(listen_fd_);
        close(stop_pipe_[0]);
        close(stop_pipe_[1]);
    }

private:
    void serve() {
        for (;;) {
            pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            if (fds[0].revents & POLLIN) {
                int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    held_.push_back(fd);
                    ++accepted_;
                }
            }
        }
    }

    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::vector<int> held_;  // touched by the serving thread until it is joined
    std::thread thread_;
};

}  // namespace velmora::kbtest
