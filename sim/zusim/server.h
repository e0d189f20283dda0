// The daemon's single-threaded poll() loop: the simwire Unix socket, the
// optional remote_bitbang TCP socket, and SIGTERM/SIGINT through a signalfd.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simulator.h"
#include "simwire_service.h"

namespace zusim {

class Server {
 public:
  explicit Server(Simulator& sim) : sim_(sim), service_(sim) {}
  ~Server();

  // Opens the sockets; false with a message on failure. bitbang_port is set to
  // the port actually bound (when remote_bitbang is asked for).
  bool listen(std::string& error, uint16_t& bitbang_port);
  // Serves until SIGTERM or SIGINT arrives. The signals must be blocked in the
  // calling thread before listen().
  void run();
  // Writes the statistics file (when one was asked for).
  void write_stats();
  void write_marlin_log();

 private:
  struct Conn {
    int fd;
    int id;
    bool bitbang;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    bool closing = false;  // close once `out` is sent
  };
  void accept_on(int listen_fd, bool bitbang);
  bool serve_input(Conn& c);
  bool flush_output(Conn& c);
  void drop(size_t i);

  Simulator& sim_;
  SimwireService service_;
  int unix_fd_ = -1;
  int tcp_fd_ = -1;
  int signal_fd_ = -1;
  std::vector<Conn> conns_;
  int next_id_ = 1;
  bool unlink_socket_ = false;
};

}  // namespace zusim
