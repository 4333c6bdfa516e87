// The service and its client over real HTTPS on loopback.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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
                     const std::string& body) {
  RawReply r;
  CURL* h = curl_easy_init();
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + path;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
  if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return r;
}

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
    ASSERT_TRUE(server_->bind(&error)) << error;
    thread_ = std::thread([this] { server_->run(); });
    ASSERT_TRUE(wait_for_port(server_->port()));
  }
  void TearDown() override {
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
  // httplib logs a request after its reply has left.
  bool logged(std::string_view line) {
    for (int i = 0; i < 200; ++i) {
      if (log().find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  TempDir dir_;
  TestCerts certs_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  std::mutex log_mutex_;
  std::string log_;
};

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
  EXPECT_EQ(log().find("places"), std::string::npos);
}

TEST_F(Https, NoCandidateGivesAnEmptyList) {
  const ServiceResult r = Client(trusting()).request({});
  ASSERT_TRUE(r.ok()) << r.detail;
  EXPECT_TRUE(r.places.empty());
}

TEST_F(Https, MalformedRequestsGet400AndTheServerKeepsServing) {
  const std::string ca = certs_.ca_cert.string();
  const int port = server_->port();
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
  for (int i = 0; i < 10001; ++i) many += (i ? ",[1,2,0.9]" : "[1,2,0.9]");
  many += "]}";
  EXPECT_EQ(raw_request(port, ca, "POST", "/Post_4_2.php", many).status, 400);
  EXPECT_EQ(raw_request(port, ca, "POST", "/other.php", "{}").status, 404);
  EXPECT_EQ(raw_request(port, ca, "GET", "/", "").status, 404);

  const RawReply ok = raw_request(port, ca, "POST", "/Post_4_2.php", request_body(five_passes(kPage)));
  EXPECT_EQ(ok.status, 200);
  EXPECT_TRUE(parse_reply(ok.body));
}

TEST_F(Https, AnUnknownCertificateIsRefused) {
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
  EXPECT_GE(took, 9500ms);
  EXPECT_LE(took, 11000ms);
}

namespace {

// Debian's tinyproxy on a free loopback port, with a config of its own.
class Tinyproxy {
 public:
  explicit Tinyproxy(const std::filesystem::path& dir) : log_(dir / "tinyproxy.log") {
    for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) {
      port_ = free_port();
      const auto conf = dir / "tinyproxy.conf";
      std::ofstream(conf) << "Port " << port_ << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\n"
                          << "LogFile \"" << log_.string() << "\"\nLogLevel Info\nMaxClients 10\n";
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
  EXPECT_EQ(r.failure, Failure::transport);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

#ifdef ELVAN_PLACES_BIN
TEST(Program, StopsCleanlyOnSigterm) {
  TempDir dir;
  const TestCerts certs = make_test_certs(dir.path());
  const int port = free_port();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string p = std::to_string(port);
    ::execl(ELVAN_PLACES_BIN, ELVAN_PLACES_BIN, "--cert", certs.server_cert.c_str(), "--key",
            certs.server_key.c_str(), "--host", "127.0.0.1", "--port", p.c_str(), "--threads", "2", "--quiet",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_TRUE(wait_for_port(port));
  ClientSettings s;
  s.url = "https://127.0.0.1:" + std::to_string(port) + "/Post_4_2.php";
  s.ca_file = certs.ca_cert;
  EXPECT_TRUE(Client(s).request(five_passes(kPage)).ok());
  ::kill(pid, SIGTERM);
  int status = -1;
  for (int i = 0; i < 200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(25ms);
  if (!WIFEXITED(status)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "no clean stop";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(port_open(port));
}
#endif
