// The service and its client over real HTTPS on loopback.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "places/candidates.h"
#include "places/client.h"
#include "places/server.h"
#include "places/service.h"
#include "places/test_certs.h"
#include "places/wire.h"
#include "test_support/temp_dir.h"

using namespace elvan::places;
using namespace std::chrono_literals;

namespace {

// Binds to port 0 so that the kernel picks a port, reads it back and lets it go. Nothing holds the
// port after that: another process may take it before the caller does, which is one reason why
// Tinyproxy tries up to three ports.
int free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

bool port_open(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

bool wait_for_port(int port) {
  for (int i = 0; i < 200; ++i) {
    if (port_open(port)) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct RawReply {
  long status = 0;
  std::string body;
};

std::size_t collect(char* d, std::size_t n, std::size_t m, void* out) {
  static_cast<std::string*>(out)->append(d, n * m);
  return n * m;
}

// Any method, path and body, trusting the test CA.
RawReply raw_request(int port, const std::string& ca, const std::string& method, const std::string& path,
                     const std::string& body, const char* from = nullptr) {
  RawReply r;
  CURL* h = curl_easy_init();
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + path;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST") {
    // curl keeps only the pointer, so body must outlive the transfer. The size is given
    // separately; without it curl would measure the text with strlen.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  // An empty string switches proxies off, including those that curl would take from the
  // environment.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
  if (from) curl_easy_setopt(h, CURLOPT_INTERFACE, from);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
  if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return r;
}

// Runs one Server on its own thread for each test, with certificates made afresh. gtest calls
// TearDown even when an ASSERT in SetUp has failed, so TearDown must cope with a server or thread
// that was never started.
class Https : public ::testing::Test {
 protected:
  void SetUp() override {
    certs_ = make_test_certs(dir_.path());
    ServerOptions o;
    o.port = 0;
    o.threads = 4;
    o.cert_file = certs_.server_cert;
    o.key_file = certs_.server_key;
    o.log = [this](std::string_view line) {
      std::lock_guard lock(log_mutex_);
      log_ += std::string(line) + "\n";
    };
    server_ = std::make_unique<Server>(o);
    std::string error;
    // bind() comes before the thread starts: with port 0 the number is known only after it, and
    // url() and the tests read it.
    ASSERT_TRUE(server_->bind(&error)) << error;
    thread_ = std::thread([this] { server_->run(); });
    ASSERT_TRUE(wait_for_port(server_->port()));
  }
  void TearDown() override {
    // run() must be told to return before the join, or the join would wait for good; a thread left
    // joinable would end the whole test program in its destructor.
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(server_->port()) + "/Post_4_2.php"; }
  ClientSettings trusting() const {
    ClientSettings s;
    s.url = url();
    s.ca_file = certs_.ca_cert;
    return s;
  }
  std::string log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }
  // The line may come a little after the reply, from another thread.
  bool logged(std::string_view line) {
    for (int i = 0; i < 200; ++i) {
      if (log().find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Members are destroyed in reverse order, so the folder outlives the server that uses its
  // certificates. log_ and its mutex go before server_, so the log callback must not run any more
  // by then; TearDown sees to that.
  TempDir dir_;
  TestCerts certs_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  std::mutex log_mutex_;
  std::string log_;
};

// Bits 1 and 2 put the middle row in two passes only, so it is weak, yet it stays in the result: 5
// + 2 + 5 = 12 candidates give three places, the count that later tests expect.
const std::vector<TestRow> kPage = {{330, 120}, {331, 240, 0b00110}, {329, 360}};

}  // namespace

TEST_F(Https, ClientGetsTheSameRowsAsInProcess) {
  const auto candidates = five_passes(kPage);
  const ServiceResult r = Client(trusting()).request(candidates);
  ASSERT_TRUE(r.ok()) << r.detail;
  // Exactly: the reader must truncate the same pixels online and offline.
  EXPECT_EQ(r.places, consolidate(candidates));
  // Request lines are logged, bodies never.
  EXPECT_TRUE(logged("POST /Post_4_2.php 200")) << log();
  // The word is a key of the request JSON and not part of the path, so finding it would mean that
  // a body was logged. The check comes after logged(), when the request's line is known to be
  // there.
  EXPECT_EQ(log().find("places"), std::string::npos);
}

TEST_F(Https, PagesOneAfterTheOtherShareOneConnection) {
  // A TLS handshake costs the server several times the request itself.
  const auto candidates = five_passes(kPage);
  // Each Client here is a temporary, so the connection must outlive the object. Counting starts
  // after the first request, which leaves out the connections made by wait_for_port in SetUp.
  ASSERT_TRUE(Client(trusting()).request(candidates).ok());
  const long after_first = server_->accepted_connections();
  for (int page = 0; page < 3; ++page) ASSERT_TRUE(Client(trusting()).request(candidates).ok());
  EXPECT_EQ(server_->accepted_connections(), after_first);
}

TEST_F(Https, NoCandidateGivesAnEmptyList) {
  const ServiceResult r = Client(trusting()).request({});
  ASSERT_TRUE(r.ok()) << r.detail;
  EXPECT_TRUE(r.places.empty());
}

TEST_F(Https, MalformedRequestsGet400AndTheServerKeepsServing) {
  const std::string ca = certs_.ca_cert.string();
  const int port = server_->port();
  // Besides wrong JSON and wrong shapes, one body is 1 048 586 blanks, just over 1 MiB, and one is
  // 300 000 open brackets, which could exhaust the stack of a parser that recurses without a
  // limit. The server runs in this process, so a crash would end the whole test program.
  for (const std::string& body :
       {std::string("not json"), std::string(R"({"places":[[1,2]]})"), std::string("[]"),
        std::string(R"({"places":[[1,2,"x"]]})"), std::string((1 << 20) + 10, ' '),
        std::string(300000, '[')}) {
    const RawReply r = raw_request(port, ca, "POST", "/Post_4_2.php", body);
    EXPECT_EQ(r.status, 400) << body.substr(0, 40);
    EXPECT_FALSE(r.body.empty());
  }
  // The reason reaches the client.
  const RawReply reason = raw_request(port, ca, "POST", "/Post_4_2.php", R"({"places":[[1,2]]})");
  EXPECT_NE(reason.body.find("trois nombres"), std::string::npos) << reason.body;
  std::string many = R"({"places":[)";
  // 10 001 triples, one more than the 10 000 that GivesBackTheMemoryOfLargeRequests sends and gets
  // 200 for.
  for (int i = 0; i < 10001; ++i) many += (i ? ",[1,2,0.9]" : "[1,2,0.9]");
  many += "]}";
  EXPECT_EQ(raw_request(port, ca, "POST", "/Post_4_2.php", many).status, 400);
  EXPECT_EQ(raw_request(port, ca, "POST", "/other.php", "{}").status, 404);
  EXPECT_EQ(raw_request(port, ca, "GET", "/", "").status, 404);

  const RawReply ok = raw_request(port, ca, "POST", "/Post_4_2.php", request_body(five_passes(kPage)));
  EXPECT_EQ(ok.status, 200);
  EXPECT_TRUE(parse_reply(ok.body));
}

TEST_F(Https, HealthIsAnEmpty200AndMethodsAreChecked) {
  const std::string ca = certs_.ca_cert.string();
  const int port = server_->port();
  const RawReply health = raw_request(port, ca, "GET", "/health", "");
  EXPECT_EQ(health.status, 200);
  EXPECT_TRUE(health.body.empty()) << health.body;
  // A known path with the wrong method gives 405; an unknown path gives 404 for POST and GET
  // alike, as the test above checks.
  EXPECT_EQ(raw_request(port, ca, "POST", "/health", "{}").status, 405);
  EXPECT_EQ(raw_request(port, ca, "GET", "/Post_4_2.php", "").status, 405);
  EXPECT_EQ(raw_request(port, ca, "GET", "/health?from=haproxy", "").status, 200);
  EXPECT_TRUE(logged("GET /health 200")) << log();
}

TEST_F(Https, AnUnknownCertificateIsRefused) {
  // Even right after a request that trusted it: the kept connection and
  // TLS session belong to the settings that checked them.
  ASSERT_TRUE(Client(trusting()).request({}).ok());
  ClientSettings s = trusting();
  s.ca_file.clear();  // the system's store does not know the test CA
  const ServiceResult r = Client(s).request(five_passes(kPage));
  EXPECT_EQ(r.failure, Failure::transport);
  EXPECT_TRUE(r.places.empty());
}

TEST_F(Https, AWrongHostNameIsRefused) {
  ClientSettings s = trusting();
  s.url = "https://127.0.0.2:" + std::to_string(server_->port()) + "/Post_4_2.php";
  EXPECT_EQ(Client(s).request({}).failure, Failure::transport);
}

TEST_F(Https, PlainHttpAddressesAreRefused) {
  ClientSettings s = trusting();
  s.url = "http://127.0.0.1:" + std::to_string(server_->port()) + "/Post_4_2.php";
  EXPECT_EQ(Client(s).request({}).failure, Failure::bad_address);
}

TEST_F(Https, TheServiceFileSendsTheReaderToTheServer) {
  TempDir work;
  // The address comes first, then the CA file, both with CRLF ends. The address has no path; the
  // log line checked below shows that the request still goes to /Post_4_2.php.
  std::ofstream(work.path() / "Service_places.txt")
      << "https://127.0.0.1:" << server_->port() << "\r\n" << certs_.ca_cert.string() << "\r\n";
  const elvan::common::WorkingFolder folder(work.path());
  const auto r = locate_places(folder, {}, five_passes(kPage));
  ASSERT_TRUE(r.ok()) << r.detail;
  EXPECT_EQ(r.places.size(), 3u);
  EXPECT_TRUE(logged("POST /Post_4_2.php 200")) << log();
}

TEST(Client, AServerThatNeverAnswersFailsAfterTenSeconds) {
  // Accepts connections (the kernel does) but never speaks TLS.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The kernel completes the TCP handshake for a listening socket without any accept(), so the
  // client connects at once and then waits for a TLS answer. The socket must stay open until the
  // request returns; closed earlier, it would break the connection and the failure would come too
  // soon.
  ASSERT_EQ(::listen(s, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ClientSettings settings;
  settings.url = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/Post_4_2.php";

  const auto start = std::chrono::steady_clock::now();
  const ServiceResult r = Client(settings).request({});
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(s);
  EXPECT_EQ(r.failure, Failure::transport);
  // A refused connection would be a transport failure too, but an immediate one; the lower bound
  // tells the timeout apart from it.
  EXPECT_GE(took, 9500ms);
  EXPECT_LE(took, 11000ms);
}

namespace {

// Debian's tinyproxy on a free loopback port, with a config of its own.
class Tinyproxy {
 public:
  explicit Tinyproxy(const std::filesystem::path& dir) : log_(dir / "tinyproxy.log") {
    // Retries with a new port when the proxy does not answer. stop() resets pid_ to -1 and so lets
    // the loop go on; after three failures running() is false. If tinyproxy is not installed, the
    // child exits with 127 and each try waits about 5 s.
    for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) {
      port_ = free_port();
      const auto conf = dir / "tinyproxy.conf";
      std::ofstream(conf) << "Port " << port_ << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\n"
                          << "LogFile \"" << log_.string() << "\"\nLogLevel Info\nMaxClients 10\n";
      // The temporary ofstream above is already closed, so the child reads a complete config. With
      // -d tinyproxy stays in the foreground, so pid_ is the proxy itself and stop() reaches it.
      // The child leaves by _exit, which skips the exit handlers and stream buffers copied from
      // the test program.
      pid_ = ::fork();
      if (pid_ == 0) {
        ::execlp("tinyproxy", "tinyproxy", "-d", "-c", conf.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      if (!wait_for_port(port_)) stop();
    }
  }
  ~Tinyproxy() { stop(); }
  bool running() const { return pid_ > 0; }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string log() const { return read_text(log_); }

 private:
  void stop() {
    // The check is vital: kill() with -1 would signal every process this user may signal.
    // Resetting pid_ afterwards makes a second call do nothing.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  std::filesystem::path log_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace

TEST_F(Https, ThroughARealProxy) {
  Tinyproxy proxy(dir_.path());
  ASSERT_TRUE(proxy.running()) << "tinyproxy did not start";
  ClientSettings s = trusting();
  s.https_proxy = proxy.address();
  s.http_proxy = "http://127.0.0.1:" + std::to_string(free_port());  // not for HTTPS: never used
  const ServiceResult r = Client(s).request(five_passes(kPage));
  ASSERT_TRUE(r.ok()) << r.detail;
  EXPECT_EQ(r.places.size(), 3u);
  // A correct reply alone could have come over a direct connection; CONNECT in the proxy's log
  // shows the tunnel. It is polled for about 2 s, as the line may be written late.
  bool tunnelled = false;
  for (int i = 0; i < 200 && !tunnelled; ++i, std::this_thread::sleep_for(10ms))
    tunnelled = proxy.log().find("CONNECT") != std::string::npos;
  EXPECT_TRUE(tunnelled) << proxy.log();
}

TEST_F(Https, AProxyThatIsDownIsAFailure) {
  ClientSettings s = trusting();
  s.https_proxy = "http://127.0.0.1:" + std::to_string(free_port());
  const auto start = std::chrono::steady_clock::now();
  const ServiceResult r = Client(s).request(five_passes(kPage));
  // The server itself is up and would answer directly, so a failure also shows that the client
  // does not go round its proxy. A refused connection is reported at once, well before the
  // ten-second limit.
  EXPECT_EQ(r.failure, Failure::transport);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

#ifdef ELVAN_PLACES_BIN
namespace {

// elvan-places started as an administrator would, on a free loopback port.
class Program {
 public:
  Program(const TestCerts& certs, std::vector<std::string> extra = {}) : port_(free_port()) {
    std::vector<std::string> args = {ELVAN_PLACES_BIN, "--cert", certs.server_cert.string(), "--key",
                                     certs.server_key.string(), "--host", "127.0.0.1", "--port",
                                     std::to_string(port_), "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The arguments are ready before the fork; argv only points into args and needs the closing
    // null that execv expects. The constructor does not wait for the program to listen, so callers
    // use wait_for_port first.
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(ELVAN_PLACES_BIN, argv.data());
      ::_exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // The exit status after SIGTERM, or -1 when it did not stop within 5 s.
  int terminate() {
    ::kill(pid_, SIGTERM);
    // 200 polls of 25 ms make the 5 s. If waitpid never fills in status it stays -1, whose low
    // bits are not zero, so WIFEXITED is false and pid_ is left set for the destructor to kill.
    int status = -1;
    for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(25ms);
    if (!WIFEXITED(status)) return -1;
    pid_ = -1;
    return WEXITSTATUS(status);
  }
  // Resident memory, kB.
  long rss_kb() const {
    std::istringstream in(read_text("/proc/" + std::to_string(pid_) + "/status"));
    // In a line like "VmRSS:   17000 kB", substr(6) drops the label, and stol skips the blanks and
    // stops at the unit. -1 means that no such line was found.
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }

 private:
  int port_;
  pid_t pid_ = -1;
};

}  // namespace

TEST(Program, StopsCleanlyOnSigterm) {
  TempDir dir;
  const TestCerts certs = make_test_certs(dir.path());
  Program program(certs, {"--threads", "2"});
  ASSERT_TRUE(wait_for_port(program.port()));
  ClientSettings s;
  s.url = "https://127.0.0.1:" + std::to_string(program.port()) + "/Post_4_2.php";
  s.ca_file = certs.ca_cert;
  EXPECT_TRUE(Client(s).request(five_passes(kPage)).ok());
  EXPECT_EQ(program.terminate(), 0) << "no clean stop";
  EXPECT_FALSE(port_open(program.port()));
}

TEST(Program, GivesBackTheMemoryOfLargeRequests) {
  TempDir dir;
  const TestCerts certs = make_test_certs(dir.path());
  // Many clients at once, as behind a balancer.
  Program program(certs, {"--max-per-address", "0"});
  ASSERT_TRUE(wait_for_port(program.port()));
  // The largest request allowed: 10 000 places, about 600 kB.
  std::vector<Candidate> many;
  for (int i = 0; i < 10000; ++i) many.push_back({(i % 97) * 0.123, (i % 89) * 0.25, 0.81 + (i % 7) * 0.02});
  const std::string body = request_body(many);
  const std::string ca = certs.ca_cert.string();
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  // 48 threads times 3 requests make 144, up to 48 at once and all from one address, hence the 0
  // given for --max-per-address. Failures are counted atomically and checked after the join.
  for (int c = 0; c < 48; ++c)
    clients.emplace_back([&] {
      for (int i = 0; i < 3; ++i)
        if (raw_request(program.port(), ca, "POST", "/Post_4_2.php", body).status != 200) ++failures;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures, 0);
  std::this_thread::sleep_for(300ms);
  // What it keeps once they are answered: about 17 MB; with an arena per
  // thread it kept over 100 MB.
  EXPECT_LT(program.rss_kb(), 40 * 1024);
}
#endif

namespace {

// A TCP connection to the server from a chosen loopback address (all of
// 127/8 is loopback), so that attackers and good clients differ by address.
int connect_from(const char* from, int port) {
  // Binding before connecting fixes the source address; sin_port is still 0 there, so the kernel
  // picks the source port. The same struct is then filled again with the destination. If bind or
  // connect fails, the comma expression closes the socket and yields -1.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &a.sin_addr);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return ::close(s), -1;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return ::close(s), -1;
  return s;
}

// Whether the server has closed the connection; drains what it sent.
bool closed_by_server(int fd) {
  char buf[4096];
  for (;;) {
    // 0 is an orderly close, and an error such as ECONNRESET counts as closed too; EAGAIN only
    // means that nothing has arrived. On a TLS connection this takes encrypted bytes away from
    // SSL, which Trickler can bear because it only writes through SSL once the handshake is done.
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) continue;
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

// A client that sends a byte at a time: before the TLS handshake (a
// ClientHello that never ends), or after it (request headers that never end).
struct Trickler {
  // Owns both fd and ssl. SSL_set_fd does not hand over the descriptor, so the destructor frees
  // ssl and then closes fd itself.
  int fd = -1;
  SSL* ssl = nullptr;
  std::string text;
  std::size_t sent = 0;
  std::chrono::steady_clock::time_point opened;
  bool closed = false;
  std::chrono::milliseconds lived{0};

  void send_one() {
    // text is repeated without end, so it must not be empty. SSL_write takes no flag like
    // MSG_NOSIGNAL, which is why the test ignores SIGPIPE: otherwise writing to a cut connection
    // could end the process.
    const char ch = text[sent++ % text.size()];
    if (ssl) SSL_write(ssl, &ch, 1);
    else ::send(fd, &ch, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  ~Trickler() {
    if (ssl) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

TEST(Defences, SlowClientsAreCutAndOthersAreStillServed) {
  ::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  const TestCerts certs = make_test_certs(dir.path());
  ServerOptions o;
  o.port = 0;
  o.threads = 2;
  o.cert_file = certs.server_cert;
  o.key_file = certs.server_key;
  o.max_connections_per_address = 8;
  o.handshake_timeout = 800ms;
  o.request_timeout = 1200ms;
  Server server(o);
  std::string error;
  ASSERT_TRUE(server.bind(&error)) << error;
  std::thread serving([&] { server.run(); });
  ASSERT_TRUE(wait_for_port(server.port()));
  const int port = server.port();

  SSL_CTX* tls = SSL_CTX_new(TLS_client_method());  // an attacker checks nothing
  // The length is given because the string holds zero bytes, at which a plain C string would end.
  const std::string hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
  // No blank line ends these headers, and none arises when the text starts over.
  const std::string headers = "POST /Post_4_2.php HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(200, 'a');
  std::vector<std::unique_ptr<Trickler>> slow;
  const auto open_slow = [&](bool after_handshake) {
    auto t = std::make_unique<Trickler>();
    t->fd = connect_from("127.0.0.2", port);
    t->opened = std::chrono::steady_clock::now();
    t->text = after_handshake ? headers : hello;
    if (t->fd >= 0 && after_handshake) {
      t->ssl = SSL_new(tls);
      SSL_set_fd(t->ssl, t->fd);
      // The handshake runs on a blocking socket; O_NONBLOCK is set only afterwards. opened was
      // taken before it, so lived covers both the handshake and the request time.
      if (SSL_connect(t->ssl) != 1) t->closed = true;
    }
    if (t->fd < 0) t->closed = true;
    slow.push_back(std::move(t));
  };
  // 64 slow connections at all times from one address: 4 that finish their
  // handshake, the others not even that; each one cut is replaced.
  for (int i = 0; i < 64; ++i) open_slow(i < 4);
  // From here on a write must not block, or one stalled connection would hold up the whole polling
  // loop. The four that finish their handshake were opened first, ahead of the 60 that compete for
  // what is left of the limit of 8.
  for (const auto& t : slow) ::fcntl(t->fd, F_SETFL, ::fcntl(t->fd, F_GETFL) | O_NONBLOCK);

  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> attacking{true};
  std::vector<double> good_ms;
  std::vector<long> good_status;
  std::thread good([&] {
    const std::string ca = certs.ca_cert.string();
    const std::string body = request_body(five_passes(kPage));
    while (attacking) {
      const auto t0 = std::chrono::steady_clock::now();
      const RawReply r = raw_request(port, ca, "POST", "/Post_4_2.php", body, "127.0.0.1");
      good_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      good_status.push_back(r.status);
      // The balancer's check, on the same footing.
      const auto t1 = std::chrono::steady_clock::now();
      // Status first and time second, the other way round than above; each pass still adds two
      // entries to both vectors, so an index names the same request in both.
      good_status.push_back(raw_request(port, ca, "GET", "/health", "", "127.0.0.1").status);
      good_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count());
      std::this_thread::sleep_for(50ms);
    }
  });

  std::size_t most_open_after_settling = 0, replaced = 0;
  std::chrono::milliseconds longest_cut{0};
  while (std::chrono::steady_clock::now() - start < 3s) {
    std::this_thread::sleep_for(50ms);
    const auto now = std::chrono::steady_clock::now();
    std::size_t open = 0;
    for (auto& t : slow) {
      if (t->closed) continue;
      if (closed_by_server(t->fd)) {
        t->closed = true;
        // The close is noticed up to one pass after it happened, so lived errs on the long side by
        // about 50 ms; the margin in the final check allows for this.
        t->lived = std::chrono::duration_cast<std::chrono::milliseconds>(now - t->opened);
        longest_cut = std::max(longest_cut, t->lived);
        continue;
      }
      t->send_one();
      ++open;
    }
    // The first 300 ms are left out: connections over the limit may be open briefly before the
    // server has closed them.
    if (now - start > 300ms) most_open_after_settling = std::max(most_open_after_settling, open);
    // Done after the walk over slow, since open_slow appends to it and could invalidate the
    // iterators. With 8 open, a pass adds 56; some 60 passes in 3 s would make 3360, so the cap of
    // 2000 can end the replacing early. A cut Trickler keeps its descriptor until slow is
    // destroyed, so the cap bounds those too.
    for (std::size_t n = open; n < 64 && replaced < 2000; ++n, ++replaced) {
      open_slow(false);
      if (slow.back()->fd >= 0) ::fcntl(slow.back()->fd, F_SETFL, ::fcntl(slow.back()->fd, F_GETFL) | O_NONBLOCK);
    }
  }
  attacking = false;
  good.join();
  // Every connection still open now is past its deadline within a moment.
  std::this_thread::sleep_for(o.handshake_timeout + o.request_timeout + 300ms);
  std::size_t left = 0;
  for (auto& t : slow)
    if (!t->closed && !closed_by_server(t->fd)) ++left;
  // The SSL objects in slow hold their own references to the context, so it may be released before
  // them.
  SSL_CTX_free(tls);
  server.stop();
  serving.join();

  // The per-address bound: the attacker never holds more than 8.
  EXPECT_LE(most_open_after_settling, 8u);
  // The deadlines: no slow connection outlives handshake plus request time
  // (a check every 50 ms, plus margin).
  EXPECT_LE(longest_cut, o.handshake_timeout + o.request_timeout + 300ms);
  EXPECT_EQ(left, 0u);
  EXPECT_GT(replaced, 0u) << "no connection was cut during the attack";
  // Good requests from another address: all answered, each within 100 ms,
  // TLS handshake included.
  ASSERT_GE(good_ms.size(), 10u);
  for (std::size_t i = 0; i < good_ms.size(); ++i) {
    EXPECT_EQ(good_status[i], 200) << "request " << i;
    EXPECT_LT(good_ms[i], 100.0) << "request " << i;
  }
}

// Plain HTTP is for a balancer on the same machine: any address that is
// not loopback is refused before anything listens.
TEST(PlainLoopback, RefusesEveryAddressButLoopback) {
  const struct {
    const char* host;
    bool binds;
  } cases[] = {{"127.0.0.1", true}, {"127.0.0.2", true}, {"::1", true},        {"0.0.0.0", false},
               {"::", false},       {"192.0.2.1", false}, {"::ffff:192.0.2.1", false}};
  for (const auto& c : cases) {
    ServerOptions o;
    o.host = c.host;
    o.port = 0;
    o.plain_loopback = true;
    Server server(o);
    std::string error;
    const bool bound = server.bind(&error);
    if (!c.binds && bound) ADD_FAILURE() << c.host << " was bound for plain HTTP";
    // A machine without IPv6 cannot bind the IPv6 loopback address, so a failure there is
    // accepted.
    if (c.binds && !bound && std::string(c.host) != "::1") ADD_FAILURE() << c.host << ": " << error;
    // The message must name the reason: an address that is not the machine's own would fail to
    // bind anyway, and that failure alone would not show that the loopback rule had refused it.
    if (!c.binds) EXPECT_NE(error.find("loopback"), std::string::npos) << c.host << ": " << error;
  }
}

// Served as over TLS: pages and the health check on kept-alive connections,
// and a client that trickles its headers is still cut at the deadline.
TEST(PlainLoopback, AnswersAndKeepsTheDeadline) {
  ::signal(SIGPIPE, SIG_IGN);
  ServerOptions o;
  o.port = 0;
  o.threads = 1;
  o.plain_loopback = true;
  o.request_timeout = 600ms;
  Server server(o);
  std::string error;
  ASSERT_TRUE(server.bind(&error)) << error;
  std::thread serving([&] { server.run(); });
  ASSERT_TRUE(wait_for_port(server.port()));

  const std::string body = request_body(five_passes(kPage));
  const int fd = connect_from("127.0.0.1", server.port());
  ASSERT_GE(fd, 0);
  // Both requests go out in one send, so the second waits behind the first on the same connection.
  // "Connection: close" on the POST makes the server hang up after it, which ends the read loop
  // below.
  const std::string requests = "GET /health HTTP/1.1\r\nHost: x\r\n\r\nPOST /Post_4_2.php HTTP/1.1\r\nHost: x\r\n"
                               "Content-Type: application/json\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL), static_cast<ssize_t>(requests.size()));
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, n);
  ::close(fd);
  EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got;
  const auto second = got.find("HTTP/1.1 200", 1);
  ASSERT_NE(second, std::string::npos) << got;
  // The blank line is 4 bytes; what follows is the JSON body up to the end of got, because the
  // POST was the last request on the connection.
  const auto places = parse_reply(got.substr(got.find("\r\n\r\n", second) + 4));
  ASSERT_TRUE(places);
  EXPECT_EQ(places->size(), kPage.size());

  const int slow = connect_from("127.0.0.3", server.port());
  ASSERT_GE(slow, 0);
  const auto start = std::chrono::steady_clock::now();
  bool cut = false;
  // Letters without a line end never complete even the request line. The 3 s limit keeps the test
  // from hanging if no cut comes; at 50 ms a step the 600 ms deadline falls after about 12 bytes.
  while (!cut && std::chrono::steady_clock::now() - start < 3s) {
    ::send(slow, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    std::this_thread::sleep_for(50ms);
    cut = closed_by_server(slow);
  }
  const auto lived = std::chrono::steady_clock::now() - start;
  ::close(slow);
  server.stop();
  serving.join();
  EXPECT_TRUE(cut) << "a trickling client was never cut";
  EXPECT_LT(lived, o.request_timeout + 400ms);
}
