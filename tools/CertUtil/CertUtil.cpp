// CertUtil -hashfile FILE MD5: prints the MD5 sum of a file in the three lines
// that the programs read ("MD5 hash of FILE:", the sum as 32 lower-case
// hexadecimal digits, "CertUtil: -hashfile command completed successfully.").
// Any failure prints a "command FAILED" line and ends with a non-zero code.
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/Text.h"

namespace {

constexpr size_t kBlockSize = 1 << 20;
constexpr int kUsageError = 1;
constexpr int kHashError = 2;

int Fail(const std::string& reason) {
  std::printf("CertUtil: -hashfile command FAILED: %s\n", reason.c_str());
  return kHashError;
}

int HashFile(const char* fileName) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(fileName, "rbe"), std::fclose);
  if (!file) return Fail(std::strerror(errno));
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
    return Fail("MD5 is not available");
  std::vector<unsigned char> block(kBlockSize);
  for (;;) {
    size_t n = std::fread(block.data(), 1, block.size(), file.get());
    if (n > 0) EVP_DigestUpdate(context.get(), block.data(), n);
    if (n < block.size()) break;
  }
  if (std::ferror(file.get())) return Fail(std::strerror(errno));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  std::printf("MD5 hash of %s:\n", fileName);
  for (unsigned int i = 0; i < length; ++i) std::printf("%02x", digest[i]);
  std::printf("\nCertUtil: -hashfile command completed successfully.\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || !SameText(argv[1], "-hashfile")) {
    std::printf("CertUtil: Unknown arguments. Usage: CertUtil -hashfile FILE MD5\n");
    return kUsageError;
  }
  if (!SameText(argv[3], "MD5")) return Fail(std::string("unsupported hash algorithm ") + argv[3]);
  return HashFile(argv[2]);
}
