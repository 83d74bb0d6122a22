// A client program for the link's peer-check tests, built twice: once as the executable
// the test helper requires, once as an impostor. Modes:
//   request <socket>          connect properly, send one request, print the outcome
//   early <socket> <program>  connect, queue a request without the hello's token, then
//                             execute <program> hold with the socket left open
//   fork <socket> <program>   connect, fork a child that waits for the hello and sends a
//                             request with its token, and execute <program> hold
//   send <fd> <token>         send a request with <token> (hex) on the inherited
//                             descriptor <fd>, then hold
//   hold                      print "ready" and wait until stdin closes
//   anonymous-code <socket>   map anonymous memory as code, then as request
//   steps <socket>            wait for a line, connect (print "connected" or the outcome),
//                             wait for another line, send one request, print the outcome
//   handoff <socket> <program>  connect, make one request (print "replied"), then execute
//                             <program> send with the connection and its token

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "helper_link/socket/connection.hpp"
#include "helper_link/socket/dictionary.hpp"

using namespace helper_link::socket;

namespace {

std::vector<std::uint8_t> request_frame(std::vector<std::uint8_t> token) {
    Dictionary d;
    d.set("m", std::vector<std::uint8_t>{3, 0, 0, 0, 1, 0, 0, 0});
    std::vector<int> fds;
    encode(d, token, fds);
    return token;
}

int raw_connect(const char* path) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);  // no close-on-exec: the exec'd program keeps it
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    return fd;
}

int hold() {
    std::puts("ready");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}

void say(const char* line) {
    std::puts(line);
    std::fflush(stdout);
}

const char* outcome(Fault fault) { return fault == Fault::Broken ? "broken" : "no answer"; }

bool next_line() {
    char c;
    while (::read(0, &c, 1) == 1) {
        if (c == '\n') return true;
    }
    return false;
}

int request(const char* socket, bool stepwise) {
    if (stepwise && !next_line()) return 7;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto connection = Connection::open(socket, Domain::User, deadline);
    if (!connection) {
        say(outcome(connection.error()));
        return 0;
    }
    if (stepwise) {
        say("connected");
        if (!next_line()) return 7;
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    }
    Dictionary d;
    d.set("m", std::vector<std::uint8_t>{3, 0, 0, 0, 1, 0, 0, 0});
    auto reply = connection->request(d, deadline);
    say(reply ? "reply" : outcome(reply.error()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "hold") return hold();
    if (argc < 3) return 2;
    if (mode == "request") return request(argv[2], false);
    if (mode == "steps") return request(argv[2], true);
    if (mode == "anonymous-code") {
        if (::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED) return 8;
        return request(argv[2], false);
    }
    if (argc < 4) return 2;
    if (mode == "send") {
        std::vector<std::uint8_t> token;
        for (const char* hex = argv[3]; hex[0] != 0 && hex[1] != 0; hex += 2) {
            token.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex, 2), nullptr, 16)));
        }
        auto frame = request_frame(std::move(token));
        if (::send(std::atoi(argv[2]), frame.data(), frame.size(), MSG_NOSIGNAL) < 0) return 4;
        return hold();
    }
    int fd = raw_connect(argv[2]);
    if (fd < 0) return 3;
    if (mode == "early") {
        // With credentials attached, so that only the missing token gives it away.
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
        auto frame = request_frame(std::vector<std::uint8_t>(16, 0));
        if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) < 0) return 4;
    } else if (mode == "handoff") {
        std::uint8_t hello[64];
        if (::recv(fd, hello, sizeof hello, 0) != 20) return 5;
        std::vector<std::uint8_t> token(hello + 4, hello + 20);
        auto frame = request_frame(token);
        std::uint8_t reply[256];
        if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) < 0 || ::recv(fd, reply, sizeof reply, 0) <= 0) return 4;
        say("replied");
        std::string hex;
        for (auto byte : token) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", byte);
            hex += two;
        }
        ::execl(argv[3], argv[3], "send", std::to_string(fd).c_str(), hex.c_str(), static_cast<char*>(nullptr));
        return 6;
    } else if (mode == "fork") {
        if (::fork() == 0) {
            std::uint8_t hello[64];
            ssize_t n = ::recv(fd, hello, sizeof hello, 0);
            if (n != 20) _exit(5);
            auto frame = request_frame(std::vector<std::uint8_t>(hello + 4, hello + 20));
            ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
            _exit(0);
        }
    } else {
        return 2;
    }
    ::execl(argv[3], argv[3], "hold", static_cast<char*>(nullptr));
    return 6;
}
