#pragma once
// A throw-away CA and a server certificate for 127.0.0.1 / localhost,
// written as PEM files into a test's folder.
#include <filesystem>

struct TestCerts {
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
};

TestCerts make_test_certs(const std::filesystem::path& folder);
