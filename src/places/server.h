#pragma once
// The place service over HTTPS: POST /Post_4_2.php, and GET /health for a
// load balancer. It keeps no state between requests, so that any number of
// instances can stand behind one HTTPS load balancer.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "places/places.h"
#include "places/wire.h"

namespace elvan::places {

inline constexpr std::string_view kHealthPath = "/health";

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8443;  // 0: any free port, see Server::port()
  // Threads that run every connection's reads, writes and answers. A
  // connection waiting for its client holds none of them.
  int threads = 4;
  std::filesystem::path cert_file;  // PEM, the chain may follow the certificate
  std::filesystem::path key_file;   // PEM
  // Plain HTTP, for an instance behind a balancer on the same machine that
  // does the TLS: bind() then refuses any address but loopback (127.0.0.0/8,
  // ::1), and no certificate is loaded.
  bool plain_loopback = false;
  // Deadlines of a connection: the TLS handshake from the accept, and each
  // request whole (headers and body, the wait for it included) from the end
  // of the handshake or of the previous reply. A client that trickles bytes
  // is cut at the deadline however steadily it sends.
  std::chrono::milliseconds handshake_timeout{5000};
  std::chrono::milliseconds request_timeout{10000};
  std::chrono::milliseconds write_timeout{5000};
  // Open connections from one client address (0: no bound) and in all.
  // Behind a load balancer every connection comes from the balancer's
  // address: leave the bound to the balancer there.
  int max_connections_per_address = 32;
  int max_connections = 10000;
  RequestLimits limits;
  MergeOptions merge;
  // One line per request (address, method, path, status); never a body.
  std::function<void(std::string_view)> log;
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Loads the certificate and key (unless plain_loopback) and binds the
  // socket; false with a reason.
  bool bind(std::string* error);
  int port() const;
  // Connections accepted since bind(), refused ones included.
  long accepted_connections() const;
  // Serves until stop(); returns at once if stop() came first.
  void run();
  // Thread-safe; ends run() after the requests in progress.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The reply to one request body: status and text.
struct Answer {
  int status = 200;
  std::string body;
};
Answer answer_request(std::string_view body, const RequestLimits& limits, const MergeOptions& merge);

}  // namespace elvan::places
