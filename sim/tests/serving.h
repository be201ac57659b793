// A Server for a board, running on a thread of its own for as long as it lives.
#pragma once
#include <thread>

#include "serve/server.h"

namespace kvbus {

class ServingThread {
 public:
  ServingThread(Board& board, ServerOptions options) : server_(board, std::move(options)) {
    server_.Open();
    thread_ = std::thread([this] { server_.Run(); });
  }
  ~ServingThread() {
    server_.Stop();
    thread_.join();
  }
  ServingThread(const ServingThread&) = delete;
  ServingThread& operator=(const ServingThread&) = delete;

 private:
  Server server_;
  std::thread thread_;
};

}  // namespace kvbus
