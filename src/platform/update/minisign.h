#pragma once
// minisign public keys and signatures, read from their text files and checked with Ed25519.
//
// Both arrive as base64 of the whole text file. A public-key file holds an untrusted comment
// line and the base64 of "Ed", the 8-byte key id and the 32-byte key. A signature file holds an
// untrusted comment line, the base64 of the algorithm ("ED": the signature covers the BLAKE2b-512
// hash of the data; "Ed": it covers the data itself), the key id and the 64-byte signature, then
// a "trusted comment: " line and the base64 of the 64-byte global signature, which covers the
// signature followed by the trusted comment's text.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vorn::update {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true;  // "ED"; false for the legacy "Ed"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// `encoded`: base64 of a public-key file.
Result<MinisignPublicKey> decode_minisign_public_key(std::string_view encoded);
// `encoded`: base64 of a signature file.
Result<MinisignSignature> decode_minisign_signature(std::string_view encoded);

// The key id as minisign prints it: 16 uppercase hexadecimal digits, last byte first.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

// Accepts `data` only when the signature was made with `key` (same key id), its signature
// verifies over the data (hashed or not, as its algorithm says), and its global signature
// verifies over the signature and the trusted comment.
Result<void> verify_minisign(std::span<const std::uint8_t> data, const MinisignPublicKey& key,
                             const MinisignSignature& signature);

}  // namespace vorn::update
