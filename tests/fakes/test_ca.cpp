/*
 * Generates a two-level certificate chain with OpenSSL at run time and writes it as PEM files into
 * a folder under the system's temporary directory. A self-signed CA is made first, because its key
 * signs the server certificate and its key identifier goes into that certificate. The resulting
 * paths and texts sit in function-local statics, so the work is done on the first call and the
 * returned references stay valid until the process exits. A step that throws leaves its static
 * unset, and the next call tries again.
 */
#include "fakes/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace vorlan::testing {
namespace {

struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
template <class T>
using Own = std::unique_ptr<T, Deleter>;

// Loopback and the public host names that tests keep while a connect-to mapping
// sends them to a fake on 127.0.0.1.
constexpr const char* kServerNames =
    "IP:127.0.0.1,DNS:localhost,"
    "DNS:api.coingecko.com,DNS:api.coinpaprika.com,DNS:www.okx.com,DNS:api.hyperliquid.xyz,"
    "DNS:api.bitget.com,DNS:api-futures.kucoin.com,DNS:api.gateio.ws,DNS:indexer.dydx.trade,"
    "DNS:www.deribit.com,DNS:api.llama.fi,DNS:stablecoins.llama.fi,DNS:community-api.coinmetrics.io,"
    "DNS:mempool.space,DNS:gamma-api.polymarket.com,DNS:nfs.faireconomy.media,DNS:api.alternative.me,"
    "DNS:api.dexscreener.com,DNS:api.geckoterminal.com,DNS:api.github.com,DNS:api.telegram.org";

Own<EVP_PKEY> make_key() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) throw std::runtime_error("test ca: key generation failed");
  return Own<EVP_PKEY>(k);
}

// The context lets a value refer to the certificates: "hash" is computed from the public key of
// `cert`, and "keyid" is read from the issuer's key identifier extension. Both must therefore be
// in place before this is called.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("test ca: bad extension");
  // -1 appends. The certificate takes a copy, so `ext` is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Own<X509> make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool is_ca, long serial) {
  Own<X509> cert(X509_new());
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past tolerates a verifier whose clock runs a little behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // Without an issuer the certificate names itself, which is why its subject is filled in before
  // this point; `issuer_key` must then be its own key.
  X509* iss = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(iss));
  if (is_ca) {
    add_ext(cert.get(), iss, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert.get(), iss, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert.get(), iss, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), iss, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(cert.get(), iss, NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), iss, NID_subject_alt_name, kServerNames);
    add_ext(cert.get(), iss, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last, as the signature covers all the fields and extensions set above.
  if (!X509_sign(cert.get(), issuer_key, EVP_sha256())) throw std::runtime_error("test ca: signing failed");
  return cert;
}

std::string pem_of(X509* cert) {
  Own<BIO> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  // `data` points into the BIO's own buffer and has no terminating zero, so the text is copied by
  // length before the BIO is freed.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string pem_of(EVP_PKEY* key) {
  Own<BIO> bio(BIO_new(BIO_s_mem()));
  // With no cipher given the key is written unencrypted, so loading it needs no passphrase.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

void write(const std::filesystem::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
  if (!out) throw std::runtime_error("test ca: cannot write " + p.string());
}

// `label` is the CA's common name and also, with the process id, part of the folder name. Two CAs
// in one process, or two test processes at once, thus don't overwrite each other's files.
TestCa make_ca(const char* label) {
  auto ca_key = make_key();
  auto ca = make_cert(ca_key.get(), label, nullptr, ca_key.get(), true, 1);
  auto srv_key = make_key();
  auto srv = make_cert(srv_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false, 2);

  TestCa out;
  out.dir = std::filesystem::temp_directory_path() / ("vorlan-test-ca-" + std::to_string(::getpid()) + "-" + label);
  std::filesystem::create_directories(out.dir);
  out.ca_file = out.dir / "ca.pem";
  out.cert_file = out.dir / "server.pem";
  out.key_file = out.dir / "server.key";
  out.cert_pem = pem_of(srv.get());
  out.key_pem = pem_of(srv_key.get());
  write(out.ca_file, pem_of(ca.get()));
  write(out.cert_file, out.cert_pem);
  write(out.key_file, out.key_pem);
  return out;
}

}  // namespace

const TestCa& test_ca() {
  static const TestCa ca = make_ca("vorlan-test-ca");
  return ca;
}

const TestCa& other_ca() {
  static const TestCa ca = make_ca("vorlan-other-ca");
  return ca;
}

}  // namespace vorlan::testing
