#pragma once
// Loopback servers for capture tests: one that accepts and then sends a
// fixed reply (or nothing) and holds the line, and an IP camera serving an
// HTTP MJPEG stream of numbered pages.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace elvan::video {

// A loopback server: accepts, then sends `reply` (or nothing) and holds the
// line; or hands each client to `serve`.
struct Server {
  int fd = -1;
  int port = 0;
  std::atomic<bool> stop{false};
  std::thread th;
  std::function<void(int)> serve;
  explicit Server(std::string reply, std::function<void(int)> serve_client = {}) : serve(std::move(serve_client)) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    th = std::thread([this, reply] {
      timeval tv{0, 100000};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::vector<int> clients;
      while (!stop) {
        const int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        clients.push_back(c);
        if (serve) {
          serve(c);
          continue;
        }
        if (!reply.empty()) (void)!::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      for (int c : clients) ::close(c);
    });
  }
  ~Server() {
    stop = true;
    ::shutdown(fd, SHUT_RDWR);
    th.join();
    ::close(fd);
  }
};

// Serves `count` numbered pages (`base`, or a white page) 25 times a second,
// then closes the stream.
inline std::function<void(int)> mjpeg_pages(int count, cv::Mat base = {}) {
  return [count, base](int c) {
    char req[2048];
    (void)!::recv(c, req, sizeof req, 0);
    const std::string head =
        "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n";
    (void)!::send(c, head.data(), head.size(), MSG_NOSIGNAL);
    for (int i = 0; i < count; ++i) {
      cv::Mat page = base.empty() ? cv::Mat(480, 640, CV_8UC3, cv::Scalar(255, 255, 255)) : base.clone();
      cv::putText(page, std::to_string(i), {20, 80}, cv::FONT_HERSHEY_SIMPLEX, 2, cv::Scalar(0, 0, 0), 4);
      std::vector<uchar> buf;
      cv::imencode(".jpg", page, buf);
      std::string part = "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(buf.size()) +
                         "\r\n\r\n";
      part.append(buf.begin(), buf.end());
      part += "\r\n";
      if (::send(c, part.data(), part.size(), MSG_NOSIGNAL) < 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    ::shutdown(c, SHUT_RDWR);
  };
}

}  // namespace elvan::video
