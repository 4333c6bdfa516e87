#pragma once
// The reader's side of the place service: one HTTPS POST per page.
#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "places/places.h"

namespace elvan::places {

struct ClientSettings {
  std::string url;          // https://host[:port]/Post_4_2.php
  std::string http_proxy;   // adresse_1: plain HTTP only, so never for the service
  std::string https_proxy;  // adresse_2: for HTTPS; empty = direct
  // Trusted beside the system's store, for a school's own server.
  std::filesystem::path ca_file;
  std::chrono::milliseconds timeout{10000};
};

// Every failure ends the same way for the teacher (kWarningTitle,
// kWarningText); the kind and detail are for logs and tests.
enum class Failure { none, bad_address, transport, bad_reply };

struct ServiceResult {
  std::vector<Place> places;
  Failure failure = Failure::none;
  std::string detail;
  bool ok() const { return failure == Failure::none; }
  static ServiceResult success(std::vector<Place> p) { return {std::move(p), Failure::none, {}}; }
  static ServiceResult error(Failure f, std::string why) { return {{}, f, std::move(why)}; }
};

class Client {
 public:
  explicit Client(ClientSettings settings) : settings_(std::move(settings)) {}
  // Blocks for at most the time-out. Certificates are always verified.
  ServiceResult request(std::span<const Candidate> candidates) const;
  const ClientSettings& settings() const { return settings_; }

 private:
  ClientSettings settings_;
};

}  // namespace elvan::places
