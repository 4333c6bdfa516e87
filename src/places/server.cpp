#include "places/server.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <sys/socket.h>

#include <atomic>

namespace elvan::places {

namespace {

// A decoded path may hold line breaks; the log keeps one line per request.
std::string printable(std::string_view s) {
  std::string out;
  for (unsigned char ch : s.substr(0, 200)) out += (ch < 0x20 || ch == 0x7f) ? '?' : char(ch);
  return out;
}

void plain(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text) + "\n", "text/plain; charset=utf-8");
}

}  // namespace

Answer answer_request(std::string_view body, const RequestLimits& limits, const MergeOptions& merge) {
  ParsedRequest request = parse_request(body, limits);
  if (!request.ok()) return {400, request.error};
  return {200, reply_body(consolidate(request.candidates, merge))};
}

struct Server::Impl {
  ServerOptions options;
  std::unique_ptr<httplib::SSLServer> http;
  int port = -1;
  std::atomic<bool> stop_requested{false};
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

Server::~Server() { stop(); }

bool Server::bind(std::string* error) {
  const auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  ServerOptions& o = impl_->options;
  const std::string cert = o.cert_file.string(), key = o.key_file.string();
  impl_->http = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    return SSL_CTX_use_certificate_chain_file(&ctx, cert.c_str()) == 1 &&
           SSL_CTX_use_PrivateKey_file(&ctx, key.c_str(), SSL_FILETYPE_PEM) == 1 &&
           SSL_CTX_check_private_key(&ctx) == 1;
  });
  httplib::SSLServer& http = *impl_->http;
  if (!http.is_valid()) return fail("cannot load the certificate " + cert + " with the key " + key);

  const int threads = std::max(1, o.threads);
  http.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
  // A load balancer keeps its connections open; a worker serves one at a time.
  http.set_keep_alive_max_count(10000);
  http.set_keep_alive_timeout(5);
  // Headers and body leave in two writes; without this, Nagle and the
  // client's delayed ACK held every reply about 40 ms (places_load bench).
  http.set_tcp_nodelay(true);
  http.set_read_timeout(5);
  http.set_write_timeout(5);
  // One byte over the limit still reaches the handler, which answers 400.
  http.set_payload_max_length(o.limits.max_bytes + 1);

  const RequestLimits limits = o.limits;
  const MergeOptions merge = o.merge;
  http.Post(std::string(kEndpointPath), [limits, merge](const httplib::Request& req, httplib::Response& res) {
    Answer a = answer_request(req.body, limits, merge);
    if (a.status == 200)
      res.set_content(std::move(a.body), "text/plain; charset=utf-8");
    else
      plain(res, a.status, a.body);
  });
  http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;  // the handler's own reason
    if (res.status == 404) return plain(res, 404, "chemin inconnu");
    // httplib refuses a body over its limit (413) or a broken one itself.
    if (res.status == 413) return plain(res, 400, "requête trop grande");
    plain(res, res.status, "requête invalide");
  });
  if (o.log) {
    auto log = o.log;
    http.set_logger([log](const httplib::Request& req, const httplib::Response& res) {
      log(printable(req.remote_addr) + " " + printable(req.method) + " " + printable(req.path) + " " +
          std::to_string(res.status));
    });
  }

  // Only SO_REUSEADDR: httplib's SO_REUSEPORT would let a second instance
  // share the port silently instead of failing to start.
  auto listen_fd = std::make_shared<int>(-1);
  http.set_socket_options([listen_fd](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    *listen_fd = sock;
  });

  if (o.port == 0) {
    impl_->port = http.bind_to_any_port(o.host);
    if (impl_->port < 0) return fail("cannot listen on " + o.host);
  } else {
    if (!http.bind_to_port(o.host, o.port))
      return fail("cannot listen on " + o.host + ":" + std::to_string(o.port));
    impl_->port = o.port;
  }
  // httplib listens with a backlog of 5: a burst of clients would see SYNs
  // dropped and wait a second for the retry. Listening again enlarges it.
  if (*listen_fd >= 0) ::listen(*listen_fd, 1024);
  return true;
}

int Server::port() const { return impl_->port; }

void Server::run() {
  if (!impl_->http || impl_->stop_requested) return;
  impl_->http->listen_after_bind();
}

void Server::stop() {
  impl_->stop_requested = true;
  if (impl_->http) impl_->http->stop();
}

}  // namespace elvan::places
