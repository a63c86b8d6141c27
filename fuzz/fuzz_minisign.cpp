// minisign public keys and signatures on any bytes, as the manifest and the settings carry them
// (base64 of the whole file) and as file texts.
//
// Checked: a signature accepted over the target's data, with the target's own key, is one of
// the two that key really made (the prehashed and the legacy one) in every field the check
// reads, and the same signature never holds for other data.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/update/minisign.h"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

std::string base64(std::string_view bytes) {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t group = 0;
    int bits = 0;
    for (const char c : bytes) {
        group = (group << 8) | static_cast<std::uint8_t>(c);
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += ALPHABET[(group >> bits) & 0x3F];
        }
    }
    if (bits > 0) {
        out += ALPHABET[(group << (6 - bits)) & 0x3F];
    }
    while (out.size() % 4 != 0) {
        out += '=';
    }
    return out;
}

constexpr std::string_view DATA = "the data that the fuzz target checks";

// A key pair made for this target with `minisign -G -W`; its secret key was thrown away. The
// signatures are `minisign -S` of DATA, prehashed and legacy (-l).
constexpr std::string_view PUBLIC_KEY =
    "untrusted comment: minisign public key 20F7195F1E1FA0DF\n"
    "RWTfoB8eXxn3IC/rwoDQpOUX6NkhLFfuYNLUxvjVC1RxfbmRtZa1CZvw\n";
constexpr std::string_view PREHASHED_SIGNATURE =
    "untrusted comment: signature from minisign secret key\n"
    "RUTfoB8eXxn3IJ8QhgLvYuBIX365W2F6BHUMd9XyWRsHChHMXxvrKWzGHBKKTcISH6go2eK/mz3qnqxczIuSvkPtJc7fiX"
    "WmGww=\n"
    "trusted comment: fuzz target\n"
    "uWuyZzH9rgSsmD6BS/DMp+XEH/B9gK+zfdjwUyAvmdCfFdupyFmR3yPYOAdIc/cRPkAHA120//8QfDG0BnsDBA==\n";
constexpr std::string_view LEGACY_SIGNATURE =
    "untrusted comment: signature from minisign secret key\n"
    "RWTfoB8eXxn3ILRmX41MnGlM8kvPvZNKsQ2qg3X99mr2smekSkRqNfrhVcMhHFGNx3au0EX6cfDw+CHgfCbLcRJirgcBGT"
    "icywM=\n"
    "trusted comment: timestamp:1797453260\tfile:data\n"
    "q5WY5WsGTIboYNYZWFhgpRg66Rh4cBUlm/dlthqn8SHaFZu9fi0qdWKTce3i1zcO6MGrhl6hgo8zElXFjmNlBQ==\n";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// verify_minisign with both texts still encoded.
bool verifies(std::span<const std::uint8_t> data, std::string_view encoded_signature,
              std::string_view encoded_public_key) {
    using namespace vorn::update;
    const auto key = decode_minisign_public_key(encoded_public_key);
    const auto signature = decode_minisign_signature(encoded_signature);
    return key && signature && verify_minisign(data, *key, *signature);
}

bool same(const vorn::update::MinisignSignature& a, const vorn::update::MinisignSignature& b) {
    return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
           a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

// An encoded signature that verifies over DATA with the target's key.
void check_accepted(std::string_view encoded) {
    using namespace vorn::update;
    static const std::string key = base64(PUBLIC_KEY);
    if (!verifies(bytes_of(DATA), encoded, key)) {
        return;
    }
    const auto decoded = decode_minisign_signature(encoded);
    check(decoded.has_value());
    const auto prehashed = decode_minisign_signature(base64(PREHASHED_SIGNATURE));
    const auto legacy = decode_minisign_signature(base64(LEGACY_SIGNATURE));
    check(prehashed.has_value() && legacy.has_value());
    check(same(*decoded, *prehashed) || same(*decoded, *legacy));
    const std::string other = std::string(DATA) + ".";
    check(!verifies(bytes_of(other), encoded, key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorn::update;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string encoded = base64(input);

    // As the manifest and the settings carry them, and as the files they encode.
    (void)decode_minisign_public_key(input);
    const auto key = decode_minisign_public_key(encoded);
    if (key) {
        check(key_id_text(key->key_id).size() == 16);
    }
    check_accepted(input);
    check_accepted(encoded);
    return 0;
}
