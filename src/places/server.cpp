/*
 * Accepts TCP connections, speaks HTTP over TLS or over plain loopback TCP, and answers each
 * posted list of candidates with the places found in it. bind() prepares the TLS context and the
 * listening socket, run() lends its threads to the io_context, and stop() ends them. An accepted
 * socket becomes a Session, kept alive by the shared_ptr in its pending handler; it cycles through
 * read_header, read_body, answer, reply and on_write until an error, a refusal, a stop or the
 * client's wish ends it. Shared holds what sessions have in common: options, TLS context,
 * connection counts and the stop flag.
 */
#include "places/server.h"

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace elvan::places {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = beast::error_code;

// Far above any real header (the reader sends about 300 bytes).
constexpr std::size_t kHeaderLimit = 8192;
// After refusing a request whose body is still coming, at most this much of
// it is read and dropped, so that the client sees the reply rather than a
// reset connection.
constexpr std::size_t kDrainLimit = std::size_t{8} << 20;
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr std::string_view kText = "text/plain; charset=utf-8";

// A decoded path may hold line breaks; the log keeps one line per request.
std::string printable(std::string_view s) {
  std::string out;
  // Works on bytes: "a\nb" becomes "a?b", while bytes from 0x80 up pass through. The loop variable
  // must be unsigned, or those bytes could compare as negative and turn into '?'.
  for (unsigned char ch : s.substr(0, 200)) out += (ch < 0x20 || ch == 0x7f) ? '?' : char(ch);
  return out;
}

// An error category is identified by its one object, so comparing addresses tells parser errors
// from socket and TLS errors.
bool is_http_error(const error_code& ec) {
  return &ec.category() == &http::make_error_code(http::error::bad_method).category();
}

// What all connections of one server share.
struct Shared {
  explicit Shared(ServerOptions o) : options(std::move(o)) {}
  ServerOptions options;
  ssl::context tls{ssl::context::tls_server};
  std::mutex mutex;
  // Guarded by mutex, like open. An entry exists only while its count is above zero, so addresses
  // that have left take no room.
  std::unordered_map<std::string, int> per_address;
  int open = 0;
  std::atomic<int> busy{0};  // replies being written
  std::atomic<long> accepted{0};
  std::atomic<bool> stopping{false};

  // Both limits are checked before either count changes, so a refusal leaves nothing to undo. With
  // a bound of 32, the 32nd connection finds a count of 31 and enters; the 33rd finds 32 and is
  // refused. Each true must be matched by one release().
  bool admit(const std::string& address) {
    std::lock_guard lock(mutex);
    if (open >= options.max_connections) return false;
    const int bound = options.max_connections_per_address;
    if (bound > 0) {
      auto it = per_address.find(address);
      if (it != per_address.end() && it->second >= bound) return false;
    }
    ++per_address[address];
    ++open;
    return true;
  }
  void release(const std::string& address) {
    std::lock_guard lock(mutex);
    --open;
    auto it = per_address.find(address);
    if (it != per_address.end() && --it->second <= 0) per_address.erase(it);
  }
  void log(std::string_view line) const {
    // No lock is held here: sessions on different threads may call the callback at the same
    // moment, so it must cope with that.
    if (options.log) options.log(line);
  }
};

using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using PlainStream = beast::tcp_stream;

// One client connection: handshake, then requests one after the other, each
// under its own deadline. Between two operations it holds no thread.
// PlainStream: no handshake, for a balancer on loopback only.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;
  using std::enable_shared_from_this<Session<Stream>>::shared_from_this;

 public:
  Session(tcp::socket socket, Shared& shared, std::string address)
      : stream_(make_stream(std::move(socket), shared)), shared_(shared), address_(std::move(address)) {}
  // Gives back the slot taken by Shared::admit(), whichever path ended the connection, once the
  // last handler drops its shared_ptr.
  ~Session() { shared_.release(address_); }

  void start() {
    // The socket was accepted on a strand of its own. Starting there too means that handlers of
    // one session never overlap, so its members need no lock.
    net::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::handshake, shared_from_this()));
  }

 private:
  static Stream make_stream(tcp::socket socket, Shared& shared) {
    if constexpr (kTls) return Stream(std::move(socket), shared.tls);
    else return Stream(std::move(socket));
  }
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }
  const ServerOptions& options() const { return shared_.options; }

  void handshake() {
    if constexpr (kTls) {
      lowest().expires_after(options().handshake_timeout);
      stream_.async_handshake(ssl::stream_base::server,
                              beast::bind_front_handler(&Session::on_handshake, shared_from_this()));
    } else {
      read_header();
    }
  }
  void on_handshake(error_code ec) {
    // On an error nothing new is started: the last shared_ptr goes and the socket closes with the
    // session.
    if (!ec) read_header();
  }

  void read_header() {
    if (shared_.stopping) return close();
    // A parser serves one message only. buffer_ is kept, as it may already hold the start of the
    // next request.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // Catches chunked bodies, which declare no length for on_header() to check. With max_bytes =
    // 1000, a chunked body of 1001 bytes still reaches answer_request(), which gets the limits
    // too; 1002 bytes end in body_limit.
    parser_->body_limit(options().limits.max_bytes + 1);
    // One deadline for the whole request, set once: trickling bytes does
    // not move it.
    lowest().expires_after(options().request_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::on_header, shared_from_this()));
  }
  void on_header(error_code ec, std::size_t) {
    if (ec) return failed(ec);
    const auto length = parser_->content_length();
    if (length && *length > options().limits.max_bytes) return refuse("requête trop grande");
    const auto& req = parser_->get();
    // Such a client holds its body back until told to go on. The length is checked first, so that
    // an oversized body is never invited.
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      proceed_.emplace(http::status::continue_, req.version());
      return http::async_write(stream_, *proceed_,
                               beast::bind_front_handler(&Session::on_continue, shared_from_this()));
    }
    read_body();
  }
  void on_continue(error_code ec, std::size_t) {
    if (!ec) read_body();
  }
  void read_body() {
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::on_body, shared_from_this()));
  }
  void on_body(error_code ec, std::size_t) {
    if (ec) return failed(ec);
    answer(parser_->release());
  }

  // A broken request gets its reason; a client that left or was too slow
  // gets nothing (the deadline has already closed the socket).
  void failed(const error_code& ec) {
    if (ec == http::error::body_limit) return refuse("requête trop grande");
    // A client closing between requests gives end_of_stream, one closing midway partial_message.
    // Both are in the HTTP category, so they must be named beside the category test.
    if (ec == http::error::end_of_stream || ec == http::error::partial_message || !is_http_error(ec)) return;
    refuse("requête invalide");
  }

  void answer(http::request<http::string_body> req) {
    const std::string_view target(req.target().data(), req.target().size());
    const std::string_view path = target.substr(0, target.find('?'));
    const std::string_view method(req.method_string().data(), req.method_string().size());
    const bool keep = req.keep_alive();
    const unsigned version = req.version();
    if (path == kEndpointPath) {
      if (req.method() != http::verb::post) return reply(version, method, path, 405, "méthode non permise\n", keep, "POST");
      Answer a = answer_request(req.body(), options().limits, options().merge);
      if (a.status != 200) a.body += "\n";
      return reply(version, method, path, a.status, std::move(a.body), keep);
    }
    if (path == kHealthPath) {
      if (req.method() != http::verb::get && req.method() != http::verb::head)
        return reply(version, method, path, 405, "méthode non permise\n", keep, "GET, HEAD");
      return reply(version, method, path, 200, {}, keep);
    }
    reply(version, method, path, 404, "chemin inconnu\n", keep);
  }

  // The request is refused before it was read whole: the connection ends
  // after the reply, once what is left of the request has been read.
  void refuse(std::string_view reason) {
    std::string method = "-", path = "-";
    // Before the header is complete there is no dependable method or path, and the log shows "-"
    // for both.
    if (parser_ && parser_->is_header_done()) {
      const auto& req = parser_->get();
      method.assign(req.method_string().data(), req.method_string().size());
      path.assign(req.target().data(), req.target().size());
    }
    // Must be set before reply(), which then drops keep-alive; on_write() reads it to choose
    // drain().
    draining_ = true;
    reply(11, method, path.substr(0, path.find('?')), 400, std::string(reason) + "\n", false);
  }

  void reply(unsigned version, std::string_view method, std::string_view path, int status, std::string body,
             bool keep, std::string_view allow = {}) {
    // Raised before the write starts and lowered in on_write(), so that wait_for_replies() sees
    // every reply under way.
    ++shared_.busy;
    shared_.log(printable(address_) + " " + printable(method) + " " + printable(path) + " " + std::to_string(status));
    // A member, because async_write only refers to the message until on_write() runs. One is
    // enough: the next request is read after that.
    res_ = {};
    res_.version(version);
    res_.result(static_cast<unsigned>(status));
    if (!body.empty()) res_.set(http::field::content_type, beast::string_view(kText.data(), kText.size()));
    if (!allow.empty()) res_.set(http::field::allow, beast::string_view(allow.data(), allow.size()));
    res_.body() = std::move(body);
    res_.keep_alive(keep && !draining_ && !shared_.stopping);
    // Derives Content-Length from the body, so it must follow the body's assignment.
    res_.prepare_payload();
    lowest().expires_after(options().write_timeout);
    http::async_write(stream_, res_, beast::bind_front_handler(&Session::on_write, shared_from_this()));
  }
  void on_write(error_code ec, std::size_t) {
    // Comes before the error check: a failed write that left busy raised would make stopping wait
    // for its full deadline.
    --shared_.busy;
    if (ec) return;
    if (draining_) return drain();
    if (!res_.keep_alive()) return close();
    read_header();
  }

  void close() {
    if constexpr (kTls) {
      // The TLS goodbye waits for the client's own, so it gets one second; the handler keeps the
      // session alive meanwhile.
      lowest().expires_after(std::chrono::seconds(1));
      stream_.async_shutdown([self = shared_from_this()](error_code) {});
    } else {
      error_code ignored;
      lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
  }

  // Closing with unread bytes would reset the connection and could destroy
  // the reply before the client reads it.
  void drain() {
    error_code ignored;
    // Only the sending side ends, so the client can finish reading the reply. What it still sends
    // is read below the TLS layer and dropped without being decrypted.
    lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
    drain_buffer_.resize(16384);
    lowest().expires_after(kDrainTime);
    drain_more();
  }
  void drain_more() {
    lowest().async_read_some(net::buffer(drain_buffer_),
                          [self = shared_from_this()](error_code ec, std::size_t n) {
                            // Stops at kDrainLimit, on the client's close, or at the deadline,
                            // which drain() sets once for all these reads.
                            self->drained_ += n;
                            if (!ec && self->drained_ < kDrainLimit) self->drain_more();
                          });
  }

  Stream stream_;
  Shared& shared_;
  const std::string address_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::empty_body>> proceed_;
  http::response<http::string_body> res_;
  bool draining_ = false;
  std::vector<char> drain_buffer_;
  std::size_t drained_ = 0;
};

}  // namespace

// Needs no connection. A body that does not parse gives 400 with the parser's reason; one that
// parses gives 200, even when consolidate() finds no row.
Answer answer_request(std::string_view body, const RequestLimits& limits, const MergeOptions& merge) {
  ParsedRequest request = parse_request(body, limits);
  if (!request.ok()) return {400, request.error};
  return {200, reply_body(consolidate(request.candidates, merge))};
}

struct Server::Impl {
  explicit Impl(ServerOptions o) : shared(std::move(o)), ioc(std::max(1, shared.options.threads)) {}

  void accept() {
    // The new socket gets its own strand, while this handler runs on the acceptor's. begin_stop()
    // runs there too, so the acceptor cannot be closed halfway through the handler.
    acceptor->async_accept(net::make_strand(ioc), [this](error_code ec, tcp::socket socket) {
      if (!acceptor->is_open()) return;
      if (ec) {
        // Out of file descriptors and the like: try again a little later
        // rather than spin.
        retry.emplace(acceptor->get_executor());
        retry->expires_after(std::chrono::milliseconds(50));
        retry->async_wait([this](error_code e) {
          if (!e && acceptor->is_open()) accept();
        });
        return;
      }
      admit(std::move(socket));
      accept();
    });
  }

  void admit(tcp::socket socket) {
    ++shared.accepted;
    error_code ec;
    // The client may have left already; without an address it cannot be counted, and the socket
    // closes on return.
    const auto peer = socket.remote_endpoint(ec);
    if (ec) return;
    std::string address = peer.address().to_string();
    if (!shared.admit(address)) {
      shared.log(printable(address) + " connection refused: too many open");
      socket.close(ec);
      return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    if (shared.options.plain_loopback)
      std::make_shared<Session<PlainStream>>(std::move(socket), shared, std::move(address))->start();
    else
      std::make_shared<Session<TlsStream>>(std::move(socket), shared, std::move(address))->start();
  }

  // On the acceptor's strand.
  void begin_stop() {
    // Set first, so that a session finishing its reply from now on does not read another request.
    shared.stopping = true;
    error_code ec;
    acceptor->close(ec);
    if (retry) retry->cancel();
    stop_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    stop_timer.emplace(acceptor->get_executor());
    wait_for_replies();
  }
  void wait_for_replies() {
    // Polled every 10 ms. The deadline keeps a client that does not read its reply from holding up
    // the stop. Connections idle between requests are not busy and are not waited for.
    if (shared.busy == 0 || std::chrono::steady_clock::now() > stop_deadline) return ioc.stop();
    stop_timer->expires_after(std::chrono::milliseconds(10));
    stop_timer->async_wait([this](error_code) { wait_for_replies(); });
  }

  // Declared first: the sessions still queued in the io_context when it is
  // destroyed give their connections back here.
  Shared shared;
  net::io_context ioc;
  // Declared after ioc, so that the acceptor and timers are destroyed before the context they use.
  std::optional<tcp::acceptor> acceptor;
  std::optional<net::steady_timer> retry, stop_timer;
  std::chrono::steady_clock::time_point stop_deadline;
  int port = -1;
  std::atomic<bool> stop_requested{false};
  // Lets only one stop() post begin_stop(); the destructor's call after an explicit stop() does
  // nothing more.
  std::atomic<bool> stop_posted{false};
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// stop() posts work without waiting for it, so run() must have returned before the server is
// destroyed.
Server::~Server() { stop(); }

bool Server::bind(std::string* error) {
  const auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  const ServerOptions& o = impl_->shared.options;
  if (!o.plain_loopback) {
    const std::string cert = o.cert_file.string(), key = o.key_file.string();
    SSL_CTX* ctx = impl_->shared.tls.native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    // A reader that reconnects resumes its session (ticket or cache) and
    // skips the certificate signature and its check.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
    static const unsigned char kSessionContext[] = "elvan-places";
    // OpenSSL resumes a session only under the same context bytes. The - 1 leaves out the
    // terminating zero.
    SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
    if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1)
      return fail("cannot load the certificate " + cert + " with the key " + key);
  }

  const std::string where = o.port == 0 ? o.host : o.host + ":" + std::to_string(o.port);
  error_code ec;
  tcp::resolver resolver(impl_->ioc);
  const auto found = resolver.resolve(o.host, std::to_string(o.port), tcp::resolver::passive, ec);
  if (ec || found.empty()) return fail("cannot listen on " + where);
  // Only the first address found is bound.
  const tcp::endpoint endpoint = *found.begin();
  // Plain HTTP never leaves the machine: every address the name resolves
  // to must be loopback, or nothing is bound.
  if (o.plain_loopback) {
    for (const auto& entry : found) {
      const auto address = entry.endpoint().address();
      const bool loopback = address.is_v4() ? address.to_v4().is_loopback()
                            : address.to_v6().is_v4_mapped()
                                ? net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).is_loopback()
                                : address.to_v6().is_loopback();
      if (!loopback)
        return fail("plain HTTP only on a loopback address (127.0.0.0/8 or ::1), not " + address.to_string());
    }
  }

  // Only SO_REUSEADDR: SO_REUSEPORT would let a second instance share the
  // port silently instead of failing to start.
  tcp::acceptor& acceptor = impl_->acceptor.emplace(net::make_strand(impl_->ioc));
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  // A large backlog: a burst of clients must not see SYNs dropped.
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    // Without an acceptor, run() and stop() return early, as if bind() had not been called.
    impl_->acceptor.reset();
    return fail("cannot listen on " + where);
  }
  // Read back from the socket, because with port 0 the system picks the number.
  impl_->port = acceptor.local_endpoint(ec).port();
  return true;
}

int Server::port() const { return impl_->port; }

long Server::accepted_connections() const { return impl_->shared.accepted; }

void Server::run() {
  Impl& impl = *impl_;
  if (!impl.acceptor || impl.stop_requested) return;
  // Queued before any thread runs: an io_context without work would make run() return at once.
  net::dispatch(impl.acceptor->get_executor(), [&impl] { impl.accept(); });
  std::vector<std::thread> pool;
  // The calling thread is a worker too, hence the start at 1: threads = 4 adds three.
  for (int i = 1; i < std::max(1, impl.shared.options.threads); ++i) pool.emplace_back([&impl] { impl.ioc.run(); });
  impl.ioc.run();
  for (auto& t : pool) t.join();
}

void Server::stop() {
  Impl& impl = *impl_;
  // Set before the acceptor is looked at, so that a stop() before bind() still makes a later run()
  // return.
  impl.stop_requested = true;
  if (!impl.acceptor || impl.stop_posted.exchange(true)) return;
  // The acceptor is not thread-safe, so it is closed on its own strand, not on the caller's
  // thread.
  net::post(impl.acceptor->get_executor(), [&impl] { impl.begin_stop(); });
}

}  // namespace elvan::places
