/*
 * Reads minisign public keys and signatures from base64 of their text files and verifies data with
 * Ed25519 through libsodium. The library is loaded at most once, on the first verification, and
 * its three functions are bound into a single static table. Decoding splits the outer text into
 * lines, checks the comment prefixes, decodes the inner base64 and copies fixed-size fields out by
 * offset. Verification checks the key id, then the signature over the data or over its BLAKE2b
 * hash, then the global signature over the signature and trusted comment.
 */
#include "platform/update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "platform/system/library.h"
#include "platform/update/base64.h"

namespace vorn::update {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// libsodium, opened on the first signature check: the program's start does not load it.
struct SodiumLibrary {
    decltype(&sodium_init) init = nullptr;
    decltype(&crypto_generichash) generichash = nullptr;
    decltype(&crypto_sign_verify_detached) sign_verify_detached = nullptr;
};

constexpr const char* SODIUM_SONAME = "libsodium.so.23";

Result<const SodiumLibrary*> open_sodium() {
    // Opens the shared library by its soname; any failure to open or to find a symbol returns
    // early with that error.
    void* library = VORN_TRY(system::open_library(SODIUM_SONAME));
    // Static, so the pointer returned stays valid for the whole program; only load_sodium calls
    // this, and only once.
    static SodiumLibrary sodium;
    const auto bind = [library](const char* name, auto& slot) {
        return system::bind_symbol(library, SODIUM_SONAME, name, slot);
    };
    VORN_TRY(bind("sodium_init", sodium.init));
    VORN_TRY(bind("crypto_generichash", sodium.generichash));
    VORN_TRY(bind("crypto_sign_verify_detached", sodium.sign_verify_detached));
    // sodium_init returns a negative value on failure; 0 or 1 both mean it is ready.
    if (sodium.init() < 0) {
        return fail("it cannot be initialised");
    }
    return &sodium;
}

Result<const SodiumLibrary*> load_sodium() {
    // Initialised once, safely across threads; a failure is cached too, so later calls return the
    // same error without trying again.
    static const Result<const SodiumLibrary*> loaded = [] {
        auto opened = open_sodium();
        if (!opened) {
            return Result<const SodiumLibrary*>(
                fail("the signature library cannot be loaded: " + opened.error()));
        }
        return opened;
    }();
    return loaded;
}

// The lines of `text`, each without its line feed and a carriage return before it.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // Splitting "a\r\nb\n" gives "a" and "b": a final line feed adds no empty line, while "a\n\nb"
    // keeps an empty middle line.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

Result<std::string> decode_outer(std::string_view encoded, std::string_view what) {
    const auto bytes = decode_base64(encoded);
    if (!bytes) {
        return fail("the " + std::string(what) + " is not valid base64");
    }
    return std::string(bytes->begin(), bytes->end());
}

// Copies N bytes starting at offset; callers check the vector's size first, since no bound is
// checked here.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& in,
               std::size_t offset) {
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string text;
    // Walks the bytes from the last to the first, so a key id ending in 0xAB starts its text with
    // "AB".
    for (std::size_t i = key_id.size(); i-- > 0;) {
        text += HEX[key_id[i] >> 4];
        text += HEX[key_id[i] & 0x0F];
    }
    return text;
}

Result<MinisignPublicKey> decode_minisign_public_key(std::string_view encoded) {
    const std::string text = VORN_TRY(decode_outer(encoded, "public key"));
    const auto lines = lines_of(text);
    if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED_PREFIX)) {
        return fail(
            "the public key is no minisign public key: expected an untrusted comment line and a "
            "key line");
    }
    const auto key = decode_base64(lines[1]);
    // 42 bytes are the 2-byte "Ed" tag, the 8-byte key id at offset 2 and the 32-byte key at
    // offset 10.
    if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd') {
        return fail("the public key is no minisign Ed25519 public key");
    }
    MinisignPublicKey out;
    copy_into(out.key_id, *key, 2);
    copy_into(out.key, *key, 10);
    return out;
}

Result<MinisignSignature> decode_minisign_signature(std::string_view encoded) {
    const std::string text = VORN_TRY(decode_outer(encoded, "signature"));
    const auto lines = lines_of(text);
    if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) ||
        !lines[2].starts_with(TRUSTED_PREFIX)) {
        return fail(
            "the signature is no minisign signature: expected an untrusted comment, the "
            "signature, a trusted comment and the global signature");
    }
    const auto signature = decode_base64(lines[1]);
    // 74 bytes are the 2-byte algorithm tag, the 8-byte key id at offset 2 and the 64-byte
    // signature at offset 10.
    if (!signature || signature->size() != 74) {
        return fail("the signature line is not a minisign signature");
    }
    MinisignSignature out;
    if ((*signature)[0] == 'E' && (*signature)[1] == 'D') {
        out.prehashed = true;
    } else if ((*signature)[0] == 'E' && (*signature)[1] == 'd') {
        out.prehashed = false;
    } else {
        return fail("the signature uses an unsupported algorithm");
    }
    copy_into(out.key_id, *signature, 2);
    copy_into(out.signature, *signature, 10);
    out.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    const auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64) {
        return fail("the global signature is not a minisign signature");
    }
    copy_into(out.global_signature, *global, 0);
    return out;
}

Result<void> verify_minisign(std::span<const std::uint8_t> data, const MinisignPublicKey& key,
                             const MinisignSignature& signature) {
    // Loading the library comes first, so a missing library fails before any key comparison.
    const SodiumLibrary& sodium = *VORN_TRY(load_sodium());
    if (signature.key_id != key.key_id) {
        return fail("the signature was made with key " + key_id_text(signature.key_id) +
                    ", not with the trusted key " + key_id_text(key.key_id));
    }
    // The library wants a pointer even for no bytes.
    static constexpr std::uint8_t NOTHING = 0;
    const std::uint8_t* bytes = data.empty() ? &NOTHING : data.data();
    int verified = -1;
    if (signature.prehashed) {
        // The prehashed form signs the unkeyed 64-byte BLAKE2b hash of the data instead of the
        // data itself.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        sodium.generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
        verified = sodium.sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                               key.key.data());
    } else {
        verified = sodium.sign_verify_detached(signature.signature.data(), bytes, data.size(),
                                               key.key.data());
    }
    // libsodium returns 0 only when the signature verifies.
    if (verified != 0) {
        return fail("the signature does not match the downloaded data");
    }
    // The global signature covers the 64 signature bytes followed directly by the trusted comment
    // text, with no separator.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (sodium.sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0) {
        return fail("the signature's trusted comment has been changed");
    }
    return {};
}

}  // namespace vorn::update
