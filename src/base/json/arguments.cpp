/*
 * Reads the top level of a command's JSON arguments object once and keeps only byte offsets: where
 * each key sits and where its raw value sits. Typed lookups then slice the same body again. parse
 * checks the whole text with the shared reader's skip and string helpers and refuses repeated
 * keys. find matches keys as raw bytes, or after decoding when the raw key held a backslash;
 * required, raw, text, bytes and u64 build on find. Every lookup must be given the exact body that
 * parse saw, since nothing else is stored.
 */
#include "base/json/arguments.h"

#include <charconv>

#include "base/json/byte_array.h"
#include "base/json/reader.h"

namespace vorn::json {

namespace {

// Names the JSON kind from the first byte alone; an empty slice is looked up as '\0'.
std::string found(std::string_view raw) {
    return std::string(json_kind_name(raw.empty() ? '\0' : raw[0]));
}

// The decoded text of a key, for comparisons of escaped keys.
std::string decoded_key(std::string_view body, std::size_t quote) {
    std::string key;
    (void)read_json_string(body, quote, key);
    return key;
}

}  // namespace

Result<ArgumentObject> ArgumentObject::parse(std::string_view body) {
    ArgumentObject object;
    std::size_t p = skip_json_whitespace(body, 0);
    if (p >= body.size()) {
        return fail("expected an object, found no JSON value");
    }
    if (body[p] != '{') {
        // Either not JSON at all or another kind of value: say which.
        if (auto end = skip_json_value(body, p); !end) {
            return fail("not valid JSON: " + std::move(end).error());
        } else if (skip_json_whitespace(body, *end) != body.size()) {
            // The offset reported is the first non-space byte after the value, so "1 x" gives byte
            // 2.
            return fail("not valid JSON: unexpected text after the value at byte " +
                        std::to_string(skip_json_whitespace(body, *end)));
        }
        return fail("expected an object, found " + found(body.substr(p)));
    }
    std::vector<std::string> keys;  // decoded, for the repetition check
    ++p;
    p = skip_json_whitespace(body, p);
    if (p < body.size() && body[p] == '}') {
        ++p;
    } else {
        while (true) {
            p = skip_json_whitespace(body, p);
            if (p >= body.size() || body[p] != '"') {
                return fail("not valid JSON: expected a string key in object at byte " +
                            std::to_string(p));
            }
            const std::size_t quote = p;
            std::string key;
            auto key_end = read_json_string(body, quote, key);
            if (!key_end) {
                return fail("not valid JSON: " + std::move(key_end).error());
            }
            p = skip_json_whitespace(body, *key_end);
            if (p >= body.size() || body[p] != ':') {
                return fail("not valid JSON: expected ':' after object key at byte " +
                            std::to_string(p));
            }
            p = skip_json_whitespace(body, p + 1);
            auto value_end = skip_json_value(body, p);
            if (!value_end) {
                return fail("not valid JSON: " + std::move(value_end).error());
            }
            for (const std::string& seen : keys) {
                if (seen == key) {
                    std::string shown;
                    for (const char c : key) {
                        // Control characters are shown as '?' so the reason text stays printable.
                        shown.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
                    }
                    return fail("repeats key " + shown);
                }
            }
            // *key_end is just past the closing quote, so the key's content is *key_end - quote -
            // 2 bytes from quote + 1. For {"ab":1}, quote 1 and *key_end 5 give "ab", key_begin 2
            // and key_end 4.
            const std::string_view raw_key = body.substr(quote + 1, *key_end - quote - 2);
            object.m_entries.push_back(Entry{quote + 1, *key_end - 1,
                                             raw_key.find('\\') != std::string_view::npos, p,
                                             *value_end});
            keys.push_back(std::move(key));
            p = skip_json_whitespace(body, *value_end);
            if (p < body.size() && body[p] == ',') {
                ++p;
                continue;
            }
            if (p < body.size() && body[p] == '}') {
                ++p;
                break;
            }
            return fail("not valid JSON: expected ',' or '}' in object at byte " +
                        std::to_string(p));
        }
    }
    // Only white space may follow the closing brace.
    p = skip_json_whitespace(body, p);
    if (p != body.size()) {
        return fail("not valid JSON: unexpected text after the value at byte " + std::to_string(p));
    }
    return object;
}

const ArgumentObject::Entry* ArgumentObject::find(std::string_view body,
                                                  std::string_view key) const {
    for (const Entry& entry : m_entries) {
        if (entry.key_end > body.size() || entry.value_end > body.size()) {
            return nullptr;  // not the body this object was parsed from
        }
        // Unescaped keys are compared as raw bytes. Only escaped ones pay for decoding, which is
        // read again from the opening quote at key_begin - 1. Parse refused repeats, so the first
        // match is the only one.
        if (!entry.key_escaped) {
            if (body.substr(entry.key_begin, entry.key_end - entry.key_begin) == key) {
                return &entry;
            }
        } else if (decoded_key(body, entry.key_begin - 1) == key) {
            return &entry;
        }
    }
    return nullptr;
}

Result<std::string_view> ArgumentObject::required(std::string_view body,
                                                  std::string_view key) const {
    const Entry* entry = find(body, key);
    if (!entry) {
        return fail("missing required key " + std::string(key));
    }
    return body.substr(entry->value_begin, entry->value_end - entry->value_begin);
}

std::optional<std::string_view> ArgumentObject::raw(std::string_view body,
                                                    std::string_view key) const {
    const Entry* entry = find(body, key);
    if (!entry) {
        return std::nullopt;
    }
    return body.substr(entry->value_begin, entry->value_end - entry->value_begin);
}

Result<std::string> ArgumentObject::text(std::string_view body, std::string_view key) const {
    const std::string_view value = VORN_TRY(required(body, key));
    // The slice is still JSON text, so it is decoded from its own offset 0 and escapes come back
    // as the characters they stand for.
    if (value.empty() || value.front() != '"') {
        return fail("expected a string, found " + found(value));
    }
    std::string decoded;
    VORN_TRY(read_json_string(value, 0, decoded));
    return decoded;
}

Result<std::vector<std::uint8_t>> ArgumentObject::bytes(std::string_view body,
                                                        std::string_view key) const {
    const std::string_view value = VORN_TRY(required(body, key));
    // Only the opening bracket is checked here. Element rules and their reasons come from
    // scan_byte_array, which stops at the array's ']' inside this slice.
    if (value.empty() || value.front() != '[') {
        return fail("expected an array, found " + found(value));
    }
    std::vector<std::uint8_t> out;
    VORN_TRY(scan_byte_array(value, 0, &out));
    return out;
}

Result<std::uint64_t> ArgumentObject::u64(std::string_view body, std::string_view key) const {
    const std::string_view raw = VORN_TRY(required(body, key));
    constexpr std::string_view EXPECTED =
        "expected an integer from 0 to 18446744073709551615, found ";
    // found looks at the first byte only, which sorts out strings, null, objects and arrays; the
    // parse below refuses malformed numbers.
    if (raw.empty() || found(raw) != "a number") {
        return fail(std::string(EXPECTED) + found(raw));
    }
    std::uint64_t number = 0;
    const auto parsed = std::from_chars(raw.data(), raw.data() + raw.size(), number);
    // from_chars stops at '.', 'e' or 'E', so "1.5" and "1e3" leave ptr short of the end and are
    // refused. "18446744073709551616" overflows and sets ec. A leading minus is refused
    // explicitly.
    if (raw.front() == '-' || parsed.ec != std::errc() || parsed.ptr != raw.data() + raw.size()) {
        constexpr std::size_t MAX_SHOWN = 40;
        // Tokens over 40 bytes are cut to 37 bytes plus "...", so the quoted part never exceeds 40
        // bytes.
        const std::string shown = raw.size() <= MAX_SHOWN
                                      ? std::string(raw)
                                      : std::string(raw.substr(0, MAX_SHOWN - 3)) + "...";
        return fail(std::string(EXPECTED) + shown);
    }
    return number;
}

}  // namespace vorn::json
