#pragma once
// The place service over HTTPS: POST /Post_4_2.php. It keeps no state
// between requests, so that any number of instances can stand behind one
// HTTPS load balancer.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "places/places.h"
#include "places/wire.h"

namespace elvan::places {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8443;  // 0: any free port, see Server::port()
  int threads = 64;
  std::filesystem::path cert_file;  // PEM, the chain may follow the certificate
  std::filesystem::path key_file;   // PEM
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

  // Loads the certificate and key and binds the socket; false with a reason.
  bool bind(std::string* error);
  int port() const;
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
