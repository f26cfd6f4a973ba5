// The enciphered text form of stored secrets.
//
// The expected texts were computed outside this code base with the openssl
// command line, from the codec password P and the secret:
//   P in UTF-16LE when that is 32 bytes, else k=$(printf %s "$P" | openssl dgst -sha1 -binary | xxd -p -c 64)
//   and key=$k${k:0:24};
//   { printf %s "$SECRET"; printf '\x80'; head -c $PAD /dev/zero; } |
//     openssl enc -aes-256-ecb -nopad -K $key | openssl base64 -A
// with PAD the zeros that fill the last 16-byte block.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/AppDB.h"
#include "core/BvnApp.h"
#include "core/StoredSecrets.h"
#include "platform/Text.h"
#include "tests/support/TestDatabase.h"

namespace {

// TTestInstall::CodecPassword followed by a user id and a record value.
struct Vector {
  const char* password;
  const char* secret;
  const char* stored;
};
const Vector kVectors[] = {
    // user "alice", VMID 7: SHA-1 key
    {"Tst-Codec-Pw-15alice7", "secret", "001,4mn3Yeyw4h1FcvIRytvw8g=="},
    // no user id, one-character record value: P has 16 characters, so P in UTF-16LE is the key;
    // a 16-byte secret takes a second block
    {"Tst-Codec-Pw-157", "0123456789abcdef", "001,0mhpNZKg8cVniQDHFbXD4Zqh1uDFWgeTXBikXXajF78="},
    // 16 characters but 17 bytes: still the UTF-16LE key
    {"Tst-Codec-Pw-15\xC3\xBC", "x", "001,MXbcL5AIbKLvq5JDPjjcAw=="},
    // a non-ASCII user id enters the key as UTF-8
    {"Tst-Codec-Pw-15j\xC3\xBCrgensmtpuser@example.org", "hunter2", "001,jv0hbvKgA3WWcV3c/zqo4A=="},
    // a non-ASCII secret
    {"Tst-Codec-Pw-15alice/media/alice/Backup", "P\xC3\xA4ssw\xC3\xB6rd", "001,SK3hSgmGwBRwseG6cgLZ5g=="},
    // 15 bytes fill exactly one block
    {"Tst-Codec-Pw-15alice7", "exactly15bytes!", "001,GZGbTW05jYXdudLZqF8x8g=="},
    {"Tst-Codec-Pw-15alice7", "", "001,"},
};

}  // namespace

TEST(StoredSecretsTest, MatchesVectorsComputedWithOpenSSL) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.password + std::string(" / ") + v.secret);
    std::string stored = EncipherStoredSecret(v.secret, v.password);
    EXPECT_EQ(stored, v.stored);
    EXPECT_EQ(DecipherStoredSecret(stored, v.password), v.secret);
  }
}

TEST(StoredSecretsTest, TheBodyLengthFollowsTheSecretsLength) {
  struct Case {
    size_t secretBytes, base64Chars;
  };
  for (auto c : {Case{0, 0}, Case{1, 24}, Case{15, 24}, Case{16, 44}, Case{31, 44}, Case{32, 64}}) {
    std::string stored = EncipherStoredSecret(std::string(c.secretBytes, 'a'), "pw");
    EXPECT_EQ(stored.size(), 4 + c.base64Chars) << c.secretBytes;
    EXPECT_EQ(DecipherStoredSecret(stored, "pw"), std::string(c.secretBytes, 'a'));
  }
}

TEST(StoredSecretsTest, TextsWithoutThePrefixReadUnchanged) {
  for (const char* text : {"0", "001", "001x,abc", "", "plain secret", "001;AAAA"})
    EXPECT_EQ(DecipherStoredSecret(text, "pw"), text);
}

TEST(StoredSecretsTest, BodiesThatAreNotWholeBlocksRaise) {
  for (const char* stored : {"001,AAAA", "001,AAAAAAAAAAAAAAAAAAAAAAA=" /* 17 bytes */}) {
    try {
      DecipherStoredSecret(stored, "pw");
      ADD_FAILURE() << stored;
    } catch (const ECodecError& e) {
      EXPECT_STREQ(e.what(), "Invalid ciphertext - block padding is corrupted.");
    }
  }
  EXPECT_THROW(DecipherStoredSecret("001,not base64!", "pw"), ECodecError);
}

TEST(StoredSecretsTest, AnotherPasswordGivesAnotherTextWithoutError) {
  // Stored for VMID 7, read as "07".
  std::string read = DecipherStoredSecret("001,4mn3Yeyw4h1FcvIRytvw8g==", "Tst-Codec-Pw-15alice07");
  EXPECT_NE(read, "secret");
  EXPECT_TRUE(IsValidUtf8(read));
}

TEST(Base64Test, KnownTexts) {
  using namespace std::string_view_literals;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFF\x00\x80"sv, "/wCA"}};
  for (auto [bytes, text] : cases) {
    EXPECT_EQ(Base64Encode(bytes), text);
    EXPECT_EQ(Base64Decode(text), bytes);
  }
  for (const char* bad : {"Zg=", "Z===", "Zg=a", "Zm9v\n"}) EXPECT_THROW(Base64Decode(bad), ECodecError) << bad;
}

namespace {
using StoredSecretsDatabaseTest = DatabaseTest;
}

TEST_F(StoredSecretsDatabaseTest, TheKeyJoinsTheKeyStoreConstantTheUserIdAndTheRecordValue) {
  // Both parts are trimmed before they join the key.
  TAppDB::SystemSetUserID("alice ", "users", "Alice");
  TEmailSettingsItem email;
  email.smtpLoginID = " 7";
  email.smtpPassword = "secret";
  TAppDB::updateEmailSettings(email);
  TDBQuery q(R"(SELECT "smtpPassword" FROM "System")");
  ASSERT_TRUE(q.Next());
  EXPECT_EQ(q.Text(0), "001,4mn3Yeyw4h1FcvIRytvw8g==");

  // The secret reads back only under the user id it was stored with.
  EXPECT_EQ(TAppDB::readEmailSettings().smtpPassword, "secret");
  TAppDB::SystemSetUserID("bob", "users", "Bob");
  EXPECT_NE(TAppDB::readEmailSettings().smtpPassword, "secret");
}

TEST_F(StoredSecretsDatabaseTest, AMissingCodecConstantIsAnErrorInTheLog) {
  TBvnApp::writeProgramParam("CodecPasswordConstant", "");
  TEmailSettingsItem email;
  email.smtpLoginID = "mailer";
  email.smtpPassword = "secret";
  EXPECT_THROW(TAppDB::updateEmailSettings(email), ECodecError);
  EXPECT_THAT(LoggedLines(), testing::Contains(testing::HasSubstr("CodecPasswordConstant is missing")));

  // Values stored without enciphering need no key.
  TDBQuery(R"(UPDATE "System" SET "smtpPassword"='0')").Execute();
  EXPECT_EQ(TAppDB::readEmailSettings().smtpPassword, "0");
}
