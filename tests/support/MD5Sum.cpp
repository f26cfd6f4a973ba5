/*
 * Hashes the bytes with OpenSSL's one-shot EVP_Digest, then writes each digest byte as two
 * lower-case hex digits.
 */
#include "tests/support/MD5Sum.h"

#include <openssl/evp.h>

#include <cstdio>

#include "platform/Files.h"

std::string MD5Of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  // Holds two hex digits plus the terminating NUL that snprintf writes.
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

std::string MD5OfFile(const std::string& path) { return MD5Of(ReadFileBytes(path).value_or("")); }
