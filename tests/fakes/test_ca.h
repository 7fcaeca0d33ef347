#pragma once
// A certificate authority made at test time, and a server certificate it signed
// for 127.0.0.1, localhost and the public hosts tests map to a fake (test_ca.cpp).
// Clients trust it through their `ca_file` option.
#include <filesystem>
#include <string>

namespace vorlan::testing {

struct TestCa {
  std::filesystem::path dir;        // temporary folder holding the files below
  std::filesystem::path ca_file;    // the CA certificate (PEM): what clients trust
  std::filesystem::path cert_file;  // server certificate chain (PEM)
  std::filesystem::path key_file;   // server private key (PEM)
  std::string cert_pem;
  std::string key_pem;
};

// Made once per test process and shared; thread-safe.
const TestCa& test_ca();

// A second, unrelated CA: a client trusting only this one must refuse the fakes.
const TestCa& other_ca();

}  // namespace vorlan::testing
