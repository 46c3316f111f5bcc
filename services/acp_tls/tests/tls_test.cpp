// The ACP server's TLS material in a configuration folder of its own.
#include "tovan/acp_tls/tls.hpp"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "tovan/os/temp_file.hpp"
#include "tovan/scoped_env/scoped_env.hpp"

namespace tovan::acp_tls {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TlsMaterial : public ::testing::Test {
protected:
  TlsMaterial() : root_(*os::TempFolder::create()), env_("TOVAN_PATH_ROOT", root_.path().string()) {}
  fs::path dir() const { return root_.path() / "config" / "tls"; }
  Result<TlsSetup> setup(std::optional<std::string> cert = std::nullopt, std::optional<std::string> key = std::nullopt) {
    return setup_tls(cert, key, [this](std::string_view line) { lines.emplace_back(line); });
  }
  std::vector<std::string> lines;

private:
  os::TempFolder root_;
  tovan::scoped_env::ScopedEnv env_;
};

TEST_F(TlsMaterial, SelfSignedPairIsKeptAndReused) {
  auto first = setup();
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(first->config);
  EXPECT_TRUE(std::regex_match(first->fingerprint, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}")));
  ASSERT_EQ(lines, std::vector<std::string>{"TOVAND_CERT_FINGERPRINT=" + first->fingerprint + "\n"});

  const std::string pem = read(dir() / "server.pem");
  const std::string key = read(dir() / "server.key");
  EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\r\n", 0), 0u);
  EXPECT_EQ(key.rfind("-----BEGIN PRIVATE KEY-----\r\n", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat((dir() / "server.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = setup();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->fingerprint, first->fingerprint);
  EXPECT_EQ(read(dir() / "server.pem"), pem);
  EXPECT_EQ(lines.size(), 2u);

  // Without its key the pair is made again, and the fingerprint changes.
  fs::remove(dir() / "server.key");
  auto third = setup();
  ASSERT_TRUE(third);
  EXPECT_NE(third->fingerprint, first->fingerprint);
  EXPECT_NE(read(dir() / "server.pem"), pem);
}

TEST_F(TlsMaterial, TheCertificateCarriesItsNamesAndValidity) {
  auto made = generate_self_signed();
  ASSERT_TRUE(made) << made.error().message();
  const auto* p = reinterpret_cast<const unsigned char*>(made->certificate_der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(made->certificate_der.size()));
  ASSERT_NE(cert, nullptr);
  char cn[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "tovand localhost");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);
  EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(cert)), 1);
  EXPECT_EQ(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(cert, "127.0.0.1", 0), 1);
  struct tm before {}, after {};
  ASN1_TIME_to_tm(X509_get0_notBefore(cert), &before);
  ASN1_TIME_to_tm(X509_get0_notAfter(cert), &after);
  EXPECT_EQ(before.tm_year + 1900, 1975);
  EXPECT_EQ(after.tm_year + 1900, 4096);
  EVP_PKEY* key = X509_get0_pubkey(cert);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
  EXPECT_EQ(X509_verify(cert, key), 1);
  X509_free(cert);
}

TEST_F(TlsMaterial, GivenFiles) {
  auto made = generate_self_signed();
  ASSERT_TRUE(made);
  auto other = generate_self_signed();
  ASSERT_TRUE(other);
  const fs::path cert = dir().parent_path() / "given.pem";
  const fs::path key = dir().parent_path() / "given.key";
  fs::create_directories(cert.parent_path());
  // Two entries: the first one is fingerprinted.
  std::ofstream(cert) << pem_encode("CERTIFICATE", made->certificate_der) << pem_encode("CERTIFICATE", other->certificate_der);
  std::ofstream(key) << pem_encode("PRIVATE KEY", made->private_key_der);
  auto loaded = setup(cert.string(), key.string());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->fingerprint, cert_fingerprint(made->certificate_der));
  EXPECT_EQ(loaded->fingerprint.size(), 95u);
  EXPECT_FALSE(fs::exists(dir()));

  // A key of another certificate is refused after the line was written.
  std::ofstream(key) << pem_encode("PRIVATE KEY", other->private_key_der);
  lines.clear();
  EXPECT_FALSE(setup(cert.string(), key.string()));
  EXPECT_EQ(lines.size(), 1u);

  lines.clear();
  const fs::path text = dir().parent_path() / "plain.txt";
  std::ofstream(text) << "not a certificate";
  EXPECT_FALSE(setup(text.string(), key.string()));
  EXPECT_FALSE(setup((dir() / "missing.pem").string(), key.string()));
  EXPECT_TRUE(lines.empty());

  for (auto [c, k] : {std::pair<std::optional<std::string>, std::optional<std::string>>{cert.string(), std::nullopt},
                      {std::nullopt, key.string()}}) {
    auto one = setup(c, k);
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().message(), "Both TOVAN_TLS_CERT_PATH and TOVAN_TLS_KEY_PATH must be set, or neither");
  }
}

TEST_F(TlsMaterial, AnUnwritableFolderStillServesWithANewPairEachTime) {
  fs::create_directories(dir().parent_path());
  std::ofstream(dir()) << "a file where the folder should be";
  auto first = setup();
  auto second = setup();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(first->fingerprint, second->fingerprint);
}

}  // namespace
}  // namespace tovan::acp_tls
