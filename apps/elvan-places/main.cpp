// elvan-places: the place service over HTTPS.
//   elvan-places --cert server.pem --key server.key [--host 0.0.0.0]
//                [--port 8443] [--threads 4] [--max-per-address 32]
//                [--handshake-timeout 5] [--request-timeout 10] [--quiet]
//   elvan-places --plain-loopback [--host 127.0.0.1] ...
//                plain HTTP behind a balancer on this machine that does the
//                TLS; any address but loopback is refused.
#include <malloc.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "places/server.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: elvan-places (--cert FILE --key FILE | --plain-loopback) [--host ADDR] [--port N] "
               "[--threads N] [--max-per-address N] [--max-connections N] "
               "[--handshake-timeout S] [--request-timeout S] [--quiet]\n");
  return 2;
}

bool to_int(std::string_view s, int& out, int lo, int hi) {
  int v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  elvan::places::ServerOptions options;
  std::string host;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--quiet") {
      quiet = true;
    } else if (arg == "--plain-loopback") {
      options.plain_loopback = true;
    } else if (arg == "--cert" && has_value) {
      options.cert_file = argv[++i];
    } else if (arg == "--key" && has_value) {
      options.key_file = argv[++i];
    } else if (arg == "--host" && has_value) {
      host = argv[++i];
    } else if (arg == "--port" && has_value) {
      if (!to_int(argv[++i], options.port, 0, 65535)) return usage();
    } else if (arg == "--threads" && has_value) {
      if (!to_int(argv[++i], options.threads, 1, 256)) return usage();
    } else if (arg == "--max-per-address" && has_value) {
      if (!to_int(argv[++i], options.max_connections_per_address, 0, 1000000)) return usage();
    } else if (arg == "--max-connections" && has_value) {
      if (!to_int(argv[++i], options.max_connections, 1, 1000000)) return usage();
    } else if ((arg == "--handshake-timeout" || arg == "--request-timeout") && has_value) {
      int seconds = 0;
      if (!to_int(argv[++i], seconds, 1, 3600)) return usage();
      (arg == "--handshake-timeout" ? options.handshake_timeout : options.request_timeout) =
          std::chrono::seconds(seconds);
    } else {
      return usage();
    }
  }
  if (options.plain_loopback) {
    // No certificate that would suggest the connections are encrypted.
    if (!options.cert_file.empty() || !options.key_file.empty()) {
      std::fprintf(stderr, "elvan-places: --plain-loopback serves plain HTTP; give no --cert or --key with it\n");
      return 2;
    }
  } else if (options.cert_file.empty() || options.key_file.empty()) {
    return usage();
  }
  options.host = !host.empty() ? host : options.plain_loopback ? "127.0.0.1" : "0.0.0.0";

  // A request body of up to 1 MiB is read, parsed and freed on any worker
  // thread. glibc would otherwise give each thread an arena of its own and,
  // after a freed large block, raise its mmap threshold so that the next
  // large bodies stay in the arenas: resident memory would keep the peak of
  // the largest requests. A fixed threshold sends every large block back
  // to the system when freed.
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);

  static std::mutex log_mutex;
  if (!quiet) {
    options.log = [](std::string_view line) {
      std::lock_guard lock(log_mutex);
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    };
  }

  // Blocked before any thread starts, so only the waiting thread sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  elvan::places::Server server(options);
  std::string error;
  if (!server.bind(&error)) {
    std::fprintf(stderr, "elvan-places: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "elvan-places: listening on %s:%d\n", options.host.c_str(), server.port());

  std::atomic<bool> finished{false};
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    // Repeated in case the signal came before the server was listening.
    while (!finished) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  server.run();
  finished = true;
  // Wakes the waiter if run() ended without a signal.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  std::fprintf(stderr, "elvan-places: stopped\n");
  return 0;
}
