// zusim: the simulated ZulinkEx adapter and Cortex-M target for tests.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "options.h"
#include "server.h"
#include "simulator.h"

int main(int argc, char** argv) {
  zusim::Options options;
  std::string error;
  if (!zusim::parse_options(argc, argv, options, error)) {
    fprintf(stderr, "zusim: %s\n%s", error.c_str(), zusim::usage().c_str());
    return 2;
  }
  if (options.help) {
    fputs(zusim::usage().c_str(), stdout);
    return 0;
  }

  // SIGTERM and SIGINT are taken through the server's signalfd.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<zusim::Simulator> sim;
  try {
    sim = std::make_unique<zusim::Simulator>(options);
  } catch (const std::exception& e) {
    fprintf(stderr, "zusim: %s\n", e.what());
    return 1;
  }
  zusim::Server server(*sim);
  uint16_t port = 0;
  if (!server.listen(error, port)) {
    fprintf(stderr, "zusim: %s\n", error.c_str());
    return 1;
  }
  if (options.remote_bitbang_port) printf("remote_bitbang port %u\n", unsigned(port));
  printf("ready\n");
  fflush(stdout);
  server.run();
  server.write_stats();
  return 0;
}
