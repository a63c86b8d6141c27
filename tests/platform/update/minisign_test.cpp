/*
 * Tests signature checking for update downloads and the strict base64 decoder beneath it. Keys and
 * signatures are decoded from base64, and both the prehashed and legacy signing forms are
 * verified. Altered data, foreign keys, edited comments and malformed text must all be refused.
 * The fixture writes a sample file into a temporary tree, and MinisignKey signs it.
 */
#include "platform/update/minisign.h"

#include <gtest/gtest.h>

#include "platform/update/base64.h"
#include "support/update_server.h"

namespace vorn::update {
namespace {

using testing::base64;
using testing::MinisignKey;
using testing::read_file;
using testing::TempTree;
using testing::write_file;

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// verify_minisign with both texts still encoded, as the manifest and the settings carry them.
Result<void> verify_update_signature(std::span<const std::uint8_t> data,
                                     std::string_view encoded_signature,
                                     std::string_view encoded_public_key) {
    // VORN_TRY returns a decoding error to the caller at once, so a bad key is reported before the
    // signature is even decoded.
    const MinisignPublicKey key = VORN_TRY(decode_minisign_public_key(encoded_public_key));
    const MinisignSignature signature = VORN_TRY(decode_minisign_signature(encoded_signature));
    return verify_minisign(data, key, signature);
}

// The signature file's text with its lines changed by `edit`, encoded again.
std::string edited(const std::string& encoded, const std::function<void(std::string&)>& edit) {
    // The encoded signature is base64 of the whole signature file, so edits are made on its
    // decoded lines and then encoded again.
    const auto decoded = decode_base64(encoded);
    std::string text(decoded->begin(), decoded->end());
    edit(text);
    return base64(text);
}

class Minisign : public ::testing::Test {
  protected:
    Minisign() {
        // The literal is split because "\x7fELF" would be read as a single hex escape, since E and
        // F are hex digits.
        data =
            "\x7f"
            "ELF pretend installer\n";
        for (int i = 0; i < 1000; ++i) {
            // 7 is odd, so i * 7 modulo 256 cycles through every byte value, including zero and
            // bytes above 0x7f.
            data += static_cast<char>(i * 7);
        }
        write_file(dir / "installer", data);
    }
    TempTree dir;
    std::string data;
    MinisignKey key;
};

TEST_F(Minisign, BothFormsOfTheToolAreAccepted) {
    for (const bool legacy : {false, true}) {
        // The flag chooses the signing form, and the decoded prehashed field must be its opposite.
        const std::string signature = key.sign(dir / "installer", legacy);
        EXPECT_TRUE(verify_update_signature(bytes_of(data), signature, key.public_key_base64()))
            << (legacy ? "legacy" : "prehashed");
        const auto decoded = decode_minisign_signature(signature);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->prehashed, !legacy);
    }
}

TEST_F(Minisign, AnyChangeIsRefused) {
    MinisignKey other;
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        // A trusted comment is supplied so that a later case can change it.
        const std::string signature = key.sign(dir / "installer", legacy, "release 0.2.0");
        const std::string pubkey = key.public_key_base64();

        std::string tampered = data;
        // Flipping one bit in the middle must give the specific mismatch message.
        tampered[500] ^= 0x01;
        EXPECT_EQ(verify_update_signature(bytes_of(tampered), signature, pubkey).error(),
                  "the signature does not match the downloaded data");
        EXPECT_FALSE(verify_update_signature(bytes_of(data + "x"), signature, pubkey));
        EXPECT_FALSE(verify_update_signature({}, signature, pubkey));

        // Another key has a different key id, so the refusal names the key that made the
        // signature.
        const auto by_other =
            verify_update_signature(bytes_of(data), signature, other.public_key_base64());
        ASSERT_FALSE(by_other);
        EXPECT_TRUE(by_other.error().starts_with("the signature was made with key "))
            << by_other.error();

        const std::string new_comment = edited(signature, [](std::string& text) {
            const auto at = text.find("release 0.2.0");
            // 13 is the length of "release 0.2.0". The replacement has the same length, so only
            // the text changes and the check over the comment must catch it.
            text.replace(at, 13, "release 9.9.9");
        });
        EXPECT_EQ(verify_update_signature(bytes_of(data), new_comment, pubkey).error(),
                  "the signature's trusted comment has been changed");
    }
}

TEST_F(Minisign, TheOtherKeysSignatureUnderOurKeyIdIsStillRefused) {
    // Same key id, another key: only the Ed25519 check can tell.
    MinisignKey other;
    const std::string signature = other.sign(dir / "installer");
    const auto ours = decode_minisign_public_key(key.public_key_base64());
    auto theirs = decode_minisign_signature(signature);
    ASSERT_TRUE(ours && theirs);
    // Copying our key id makes the id comparison pass, so only the signature check itself can
    // refuse the data.
    theirs->key_id = ours->key_id;
    EXPECT_FALSE(verify_minisign(bytes_of(data), *ours, *theirs));
}

TEST_F(Minisign, MalformedTextsAreRefused) {
    const std::string signature = key.sign(dir / "installer");
    const std::string pubkey = key.public_key_base64();
    // Cases cover bad base64 in either text, a file with no signature line, a damaged "untrusted"
    // prefix, the trusted comment label changed to capitals, and an unknown algorithm. They also
    // cover a public key too short to hold one, and a file that is no key at all.
    const struct {
        std::string signature;
        std::string pubkey;
    } cases[] = {
        {"not base64!", pubkey},
        {signature, "not base64!"},
        {base64("untrusted comment: x\n"), pubkey},
        {edited(signature, [](std::string& t) { t.replace(0, 9, "trusted  "); }), pubkey},
        {edited(signature,
                [](std::string& t) {
                    // Searching from offset 30 skips the "trusted comment: " that sits inside
                    // "untrusted comment: " on the first line.
                    const auto at = t.find("trusted comment: ", 30);
                    t.replace(at, 7, "TRUSTED");
                }),
         pubkey},
        {edited(signature,
                [](std::string& t) {
                    const auto at = t.find('\n') + 1;
                    t[at + 1] = 'X';  // "RX...": no known algorithm
                }),
         pubkey},
        {signature, base64("untrusted comment: minisign public key\nRWQ=\n")},
        {signature, base64(read_file(dir / "installer"))},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(verify_update_signature(bytes_of(data), c.signature, c.pubkey))
            << c.signature << " / " << c.pubkey;
    }
}

// Padding is optional, but if present it must complete the final group. Leftover bits must be
// zero: "QR==" leaves bits set. Whitespace, URL-safe symbols and padding before the data are all
// refused.
TEST(Base64, StrictStandardAlphabet) {
    const struct {
        const char* text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", ""},
        {"QQ==", "A"},
        {"QQ", "A"},
        {"QUI=", "AB"},
        {"QUI", "AB"},
        {"QUJD", "ABC"},
        {"+/+/", "\xfb\xff\xbf"},
        {"QR==", std::nullopt},  // bits left over
        {"QQ=", std::nullopt},
        {"Q===", std::nullopt},
        {"Q", std::nullopt},
        {"QU JD", std::nullopt},
        {"QUJD\n", std::nullopt},
        {"-_-_", std::nullopt},  // the URL-safe alphabet is another one
        {"=QUJ", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_base64(c.text);
        if (!c.bytes) {
            EXPECT_FALSE(decoded) << c.text;
            continue;
        }
        ASSERT_TRUE(decoded) << c.text;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes) << c.text;
    }
}

}  // namespace
}  // namespace vorn::update
