/*
 * Turns secrets into the stored "001," text and back, and supplies the Base64 codec it uses.
 * EncipherStoredSecret pads the UTF-8 bytes with 0x80 and zeros to whole blocks, enciphers them
 * with AES-256-ECB under a key from KeyOf, and Base64-encodes the result behind the prefix.
 * DecipherStoredSecret undoes these steps and cuts at the marker. TAppDB's two methods build the
 * codec password from the key store's constant, the current user id and a record value, so reading
 * a secret back needs the same user and record value that wrote it.
 */
#include "core/StoredSecrets.h"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>

#include "core/AppDB.h"
#include "core/BvnApp.h"
#include "core/SupportLog.h"
#include "platform/KeyStore.h"
#include "platform/Text.h"

namespace {

// AES works on 16-byte blocks; padded plaintexts and accepted enciphered bodies are whole
// multiples of this.
constexpr size_t kBlockSize = 16;
constexpr char kPaddingError[] = "Invalid ciphertext - block padding is corrupted.";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Builds the 32 bytes AES-256 needs. A password whose UTF-16LE form is 32 bytes is used as it is;
// any other is hashed to a 20-byte SHA-1 digest, and repeating the digest's first 12 bytes brings
// it to 32.
std::string KeyOf(const std::string& password) {
  std::string utf16 = Utf8ToUtf16LE(password);
  if (utf16.size() == 2 * kBlockSize) return utf16;
  unsigned char digest[20];
  unsigned int length = 0;
  if (!EVP_Digest(password.data(), password.size(), digest, &length, EVP_sha1(), nullptr))
    throw ECodecError("SHA-1 digest failed");
  std::string sha1(reinterpret_cast<const char*>(digest), sizeof digest);
  return sha1 + sha1.substr(0, 12);
}

// AES-256 in ECB mode over whole blocks; the padding is ours.
std::string Aes256Ecb(const std::string& key, const std::string& input, bool encipher) {
  // Padding is switched off and no final step is run, so the input must already be whole blocks
  // and the output has exactly its length.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  auto k = reinterpret_cast<const unsigned char*>(key.data());
  std::string output(input.size(), '\0');
  int written = 0;
  if (!ctx || !EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, k, nullptr, encipher ? 1 : 0) ||
      !EVP_CIPHER_CTX_set_padding(ctx.get(), 0) ||
      !EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(output.data()), &written,
                        reinterpret_cast<const unsigned char*>(input.data()), static_cast<int>(input.size())))
    throw ECodecError("AES-256 failed");
  return output;
}

// Bytes of the valid UTF-8 sequence at i, or 0.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  unsigned char c = s[i];
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp, smallest;
  if ((c & 0xE0) == 0xC0) n = 2, cp = c & 0x1F, smallest = 0x80;
  else if ((c & 0xF0) == 0xE0) n = 3, cp = c & 0x0F, smallest = 0x800;
  else if ((c & 0xF8) == 0xF0) n = 4, cp = c & 0x07, smallest = 0x10000;
  else return 0;
  // A sequence cut off by the end of the text is rejected before any continuation byte is read.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i + k] & 0x3F);
  }
  // Rejects overlong forms, values above U+10FFFF and surrogates; e.g. C0 80 decodes to 0, which
  // is below 0x80, so the answer is 0.
  if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Text deciphered with a wrong key is random bytes; every byte that is not
// UTF-8 becomes U+FFFD, so callers always get valid text.
std::string DecodeUtf8(std::string_view bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size();) {
    size_t n = Utf8SequenceLength(bytes, i);
    // Each bad byte is replaced on its own and the scan resumes at the next byte, so E2 82 41
    // gives two U+FFFD followed by "A".
    if (n == 0) {
      text += "\xEF\xBF\xBD";
      ++i;
    } else {
      text.append(bytes.substr(i, n));
      i += n;
    }
  }
  return text;
}

// Linear search over the 64 symbols; any other character, "=" included, gives -1.
int Base64Value(char c) {
  for (int v = 0; v < 64; ++v)
    if (kBase64Alphabet[v] == c) return v;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Each 3 bytes become four 6-bit symbols, and a short last group is filled with zero bits.
    // E.g. "Ma" (4D 61) gives 0x4D6100, which splits into 19, 22 and 4, so the output is "TWE=".
    uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    text += kBase64Alphabet[(group >> 18) & 63];
    text += kBase64Alphabet[(group >> 12) & 63];
    text += i + 1 < bytes.size() ? kBase64Alphabet[(group >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? kBase64Alphabet[group & 63] : '=';
  }
  return text;
}

std::string Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) throw ECodecError("Invalid ciphertext - not a Base64 text.");
  size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      // Only the trailing "=" count as zero bits. An "=" anywhere else, or more than two, reaches
      // Base64Value, gets -1 and raises an error.
      bool isPadding = i + k >= text.size() - padding;
      int v = isPadding ? 0 : Base64Value(text[i + k]);
      if (v < 0) throw ECodecError("Invalid ciphertext - not a Base64 text.");
      group = (group << 6) | static_cast<uint32_t>(v);
    }
    bytes += static_cast<char>(group >> 16);
    bytes += static_cast<char>(group >> 8);
    bytes += static_cast<char>(group);
  }
  // Every group emits 3 bytes, so the bytes that stand for the padding are cut off here.
  bytes.resize(bytes.size() - padding);
  return bytes;
}

// Reading must pass the same user id and record value as writing; any other password gives another
// key, and the text comes back scrambled.
std::string StoredSecretPassword(const std::string& userId, const std::string& recordValue) {
  std::string constant = TBvnApp::readProgramParam("CodecPasswordConstant");
  if (constant.empty()) {
    std::string message = "Error: the value CodecPasswordConstant is missing from " +
                          KeyStoreFile(THive::LocalMachine) + ", stored secrets cannot be read or written.";
    WriteToLog(message);
    throw ECodecError(message);
  }
  return constant + Trim(userId) + Trim(recordValue);
}

std::string EncipherStoredSecret(const std::string& plaintext, const std::string& password) {
  // An empty secret is stored as the bare prefix, and DecipherStoredSecret reads that back as ""
  // through its empty-body case.
  if (plaintext.empty()) return std::string(StoredSecretPrefix);
  // The marker is added even at a block boundary. 5 bytes become 6 and then 16; 16 bytes become 17
  // and then 32. So the last block holds the marker.
  std::string padded = plaintext + '\x80';
  padded.resize((padded.size() + kBlockSize - 1) / kBlockSize * kBlockSize, '\0');
  return std::string(StoredSecretPrefix) + Base64Encode(Aes256Ecb(KeyOf(password), padded, true));
}

std::string DecipherStoredSecret(const std::string& stored, const std::string& password) {
  // Text without the prefix is answered as it is, with no key or Base64 work.
  if (!stored.starts_with(StoredSecretPrefix)) return stored;
  std::string body = Base64Decode(std::string_view(stored).substr(StoredSecretPrefix.size()));
  if (body.size() % kBlockSize != 0) throw ECodecError(kPaddingError);
  if (body.empty()) return "";
  std::string plain = Aes256Ecb(KeyOf(password), body, false);
  size_t lastBlock = plain.size() - kBlockSize;
  // Only zeros follow the marker, so with the right key the last 0x80 is the marker. A 0x80 is
  // trusted only inside the last block; otherwise the whole last block is dropped.
  size_t marker = plain.find_last_of('\x80');
  plain.resize(marker != std::string::npos && marker >= lastBlock ? marker : lastBlock);
  return DecodeUtf8(plain);
}

std::string TAppDB::EncryptStoredText(const std::string& plaintext, const std::string& recordValue) {
  return EncipherStoredSecret(plaintext, StoredSecretPassword(SystemGetUserID(), recordValue));
}

std::string TAppDB::DecryptStoredText(const std::string& stored, const std::string& recordValue) {
  // Values stored without enciphering (the column defaults) need no key.
  if (!stored.starts_with(StoredSecretPrefix)) return stored;
  // Without the prefix check above, a missing CodecPasswordConstant would raise an error even for
  // plain values.
  return DecipherStoredSecret(stored, StoredSecretPassword(SystemGetUserID(), recordValue));
}
