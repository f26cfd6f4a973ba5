// The enciphered text form of secrets kept in the database (machine pass
// phrases, share passwords, the SMTP password): "001," followed by the Base64
// of the secret's UTF-8 bytes, padded with 0x80 and zeros to whole 16-byte
// blocks and enciphered with AES-256 in ECB mode. The key comes from a codec
// password P: P itself in UTF-16LE when P has exactly 16 characters, else the
// SHA-1 digest of P's bytes followed by the digest's first 12 bytes.
#pragma once

#include <string>
#include <string_view>

#include "platform/Exceptions.h"

BREVANE_EXCEPTION(ECodecError, Exception);

constexpr std::string_view StoredSecretPrefix = "001,";

// The codec password: the constant of the key store's value
// "CodecPasswordConstant", then the user id and the record value, both trimmed.
// A missing constant is logged and raises ECodecError.
std::string StoredSecretPassword(const std::string& userId, const std::string& recordValue);

std::string EncipherStoredSecret(const std::string& plaintext, const std::string& password);
// A text without the prefix is answered unchanged. A body that is not whole
// blocks (or not Base64) raises ECodecError.
std::string DecipherStoredSecret(const std::string& stored, const std::string& password);

// RFC 4648 Base64 with "=" padding and no line breaks.
std::string Base64Encode(std::string_view bytes);
// Raises ECodecError for a text that is not such Base64.
std::string Base64Decode(std::string_view text);
