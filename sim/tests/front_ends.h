// A board served by either way a system serves it: the Unix sockets (the
// Server, on Linux) or the loopback port alone (a TcpListener as the one
// front end, as kvbus-sim.exe serves on Windows), for what must hold for both.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "serve/board_front.h"
#include "serve/loopback_wire.h"
#include "serve/server.h"
#include "serve/tcp_listener.h"

namespace kvbus::test {

enum class Way { kUnixSockets, kLoopbackOnly };

inline std::string WayName(const ::testing::TestParamInfo<Way>& info) {
  return info.param == Way::kUnixSockets ? "UnixSockets" : "LoopbackOnly";
}

class ServedBoard {
 public:
  ServedBoard(Board& board, Way way, std::filesystem::path deviceDir, Tracer* tracer = nullptr)
      : way_(way), dir_(std::move(deviceDir)) {
    if (way_ == Way::kUnixSockets) {
      server_ = std::make_unique<Server>(board, ServerOptions{.tracer = tracer, .deviceDir = dir_});
      server_->Open();
      thread_ = std::thread([this] {
        server_->Run();
        stopped_.set_value();
      });
    } else {
      front_ = std::make_unique<BoardFront>(board, tracer, ControlOptions{});
      listener_ = std::make_unique<TcpListener>(LoopbackOptions{.deviceDir = dir_}, *front_,
                                                [this] { stopped_.set_value(); });
      listener_->Start();
    }
  }
  ~ServedBoard() { Stop(); }
  ServedBoard(const ServedBoard&) = delete;
  ServedBoard& operator=(const ServedBoard&) = delete;

  Way way() const { return way_; }
  // Where `kvbus-sim ctl` finds it: the control socket, or the token file.
  std::filesystem::path Control() const {
    return dir_ / (way_ == Way::kUnixSockets ? "kvbus1dv.ctl" : "kvbus1dv" KVBUS_TCP_FILE_SUFFIX);
  }

  // A driver connection of its own: the device socket, or a TCP peer past its hello.
  int OpenDevice() const {
    if (way_ == Way::kUnixSockets) {
      const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::strncpy(a.sun_path, (dir_ / "kvbus1dv").c_str(), sizeof a.sun_path - 1);
      EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
      return fd;
    }
    std::ifstream in(Control());
    int port = 0;
    std::string token;
    in >> port >> token;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    const std::string hello = KVBUS_TCP_HELLO_MAGIC + token;
    EXPECT_EQ(send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
    char accept[KVBUS_TCP_MAGIC_BYTES];
    EXPECT_EQ(recv(fd, accept, sizeof accept, MSG_WAITALL), static_cast<ssize_t>(sizeof accept));
    return fd;
  }
  // One exchange on a connection of OpenDevice(); the result, or -999 when
  // the connection failed.
  std::int32_t Exchange(int fd, wire::DriverRequest& list) const {
    const bool tcp = way_ == Way::kLoopbackOnly;
    std::string m(tcp ? KVBUS_TCP_FRAME_BYTES : kExchangeBytes, '\0');
    auto* p = reinterpret_cast<std::uint8_t*>(m.data());
    if (tcp) wire::PutLe32(p, KVBUS_TCP_FRAME_LENGTH);
    std::uint8_t* head = p + (tcp ? 4 : 0);
    wire::PutLe32(head, static_cast<std::int32_t>(wire::kIoctlRequest));
    std::memcpy(head + 4, &list, sizeof list);
    if (send(fd, m.data(), m.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(m.size())) return -999;
    if (recv(fd, m.data(), m.size(), MSG_WAITALL) != static_cast<ssize_t>(m.size())) return -999;
    std::memcpy(&list, head + 4, sizeof list);
    return wire::GetLe32(head);
  }

  // Until the control command `stop` has ended the serving, however long that takes.
  void AwaitStopCommand() { stopped_.get_future().wait(); }
  // Ends the serving as at the program's end: the watchers closed first,
  // then the driver connections. Idempotent.
  void Stop() {
    if (server_) {
      server_->Stop();
      thread_.join();
      server_.reset();
    }
    if (listener_) {
      listener_->Stop();
      listener_.reset();
      front_.reset();
    }
  }

 private:
  Way way_;
  std::filesystem::path dir_;
  std::promise<void> stopped_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  std::unique_ptr<BoardFront> front_;
  std::unique_ptr<TcpListener> listener_;
};

}  // namespace kvbus::test
