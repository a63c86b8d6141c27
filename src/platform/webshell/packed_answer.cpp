/*
 * Rewrites a large JSON answer so that its long byte arrays travel as raw bytes instead of decimal
 * text. The head is a JSON line {"marker":M,"text":N,"arrays":[counts]}, followed by the skeleton,
 * in which each long array is replaced by the string M followed by its index; N is the skeleton's
 * length. The arrays' bytes, joined in index order, go in PackedAnswer::bytes. pack_answer finds
 * the arrays by walking the text with Packer, pack_split_answer takes them from a response that
 * already holds them apart, and both return nothing when packing does not apply.
 */
#include "platform/webshell/packed_answer.h"

#include <random>

#include "base/json/byte_array.h"
#include "base/json/reader.h"

namespace vorn::webshell {
namespace {

// A kept byte array in the text: the offset of its '[', the offset just past its ']', and its
// element count.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t count = 0;
};

// Walks the answer by the strict reader's rules; byte arrays go through the fast codec, and the
// long ones are kept.
class Packer {
  public:
    explicit Packer(std::string_view text) : m_text(text) {}

    // The offset just past the value at `pos`, or nothing when it is not strict JSON.
    std::optional<std::size_t> value(std::size_t pos, std::size_t depth) {
        if (pos < m_text.size() && m_text[pos] == '[') {
            return array(pos, depth);
        }
        if (pos < m_text.size() && m_text[pos] == '{') {
            return object(pos, depth);
        }
        return scalar(pos);
    }

    const std::vector<Span>& spans() const { return m_spans; }
    std::vector<std::uint8_t> take_bytes() { return std::move(m_bytes); }

  private:
    std::size_t skip_space(std::size_t pos) const {
        return json::skip_json_whitespace(m_text, pos);
    }

    std::optional<std::size_t> scalar(std::size_t pos) const {
        auto end = json::skip_json_value(m_text, pos);
        if (!end) {
            return std::nullopt;
        }
        return *end;
    }

    std::optional<std::size_t> array(std::size_t pos, std::size_t depth) {
        // Nesting that reaches json::MAX_DEPTH counts as not strict JSON, so pack_answer declines
        // instead of recursing deeper.
        if (depth >= json::MAX_DEPTH) {
            return std::nullopt;
        }
        std::size_t p = skip_space(pos + 1);
        // Only an array whose first element starts with a digit is tried as a byte array, and
        // scan_byte_array appends its elements to m_bytes. If the scan fails, the array is walked
        // below as an ordinary array.
        if (p < m_text.size() && m_text[p] >= '0' && m_text[p] <= '9') {
            const std::size_t before = m_bytes.size();
            if (auto end = json::scan_byte_array(m_text, pos, &m_bytes)) {
                const std::size_t count = m_bytes.size() - before;
                // Short arrays are cut back out of m_bytes and stay as text, so m_bytes holds only
                // the kept arrays' bytes, in m_spans order. The walk runs left to right and a byte
                // array holds no nested arrays, so spans ascend and never overlap.
                if (count >= MIN_PACKED_ARRAY_ELEMENTS) {
                    m_spans.push_back({pos, *end, count});
                } else {
                    m_bytes.resize(before);
                }
                return *end;
            }
        }
        // An empty array; the element loop below would otherwise fail on the ']'.
        if (p < m_text.size() && m_text[p] == ']') {
            return p + 1;
        }
        for (;;) {
            const auto end = value(p, depth + 1);
            if (!end) {
                return std::nullopt;
            }
            p = skip_space(*end);
            if (p < m_text.size() && m_text[p] == ',') {
                p = skip_space(p + 1);
            } else if (p < m_text.size() && m_text[p] == ']') {
                return p + 1;
            } else {
                return std::nullopt;
            }
        }
    }

    std::optional<std::size_t> object(std::size_t pos, std::size_t depth) {
        if (depth >= json::MAX_DEPTH) {
            return std::nullopt;
        }
        std::size_t p = skip_space(pos + 1);
        if (p < m_text.size() && m_text[p] == '}') {
            return p + 1;
        }
        for (;;) {
            // Keys must be strings; scalar checks the whole string and finds its end.
            if (p >= m_text.size() || m_text[p] != '"') {
                return std::nullopt;
            }
            const auto key_end = scalar(p);
            if (!key_end) {
                return std::nullopt;
            }
            p = skip_space(*key_end);
            if (p >= m_text.size() || m_text[p] != ':') {
                return std::nullopt;
            }
            const auto end = value(skip_space(p + 1), depth + 1);
            if (!end) {
                return std::nullopt;
            }
            p = skip_space(*end);
            if (p < m_text.size() && m_text[p] == ',') {
                p = skip_space(p + 1);
            } else if (p < m_text.size() && m_text[p] == '}') {
                return p + 1;
            } else {
                return std::nullopt;
            }
        }
    }

    std::string_view m_text;
    std::vector<Span> m_spans;
    std::vector<std::uint8_t> m_bytes;
};

}  // namespace

std::optional<PackedAnswer> pack_answer(std::string_view json_text, std::string_view marker) {
    // A text that happens to hold the marker already stays plain, so the page can never mistake
    // one of the answer's own strings for a packed array.
    if (json_text.size() < MIN_PACKED_ANSWER_BYTES ||
        json_text.find(marker) != std::string_view::npos) {
        return std::nullopt;
    }
    Packer packer(json_text);
    const auto end = packer.value(json::skip_json_whitespace(json_text, 0), 0);
    // The whole text must be one strict JSON value with only whitespace after it, and at least one
    // long array must have been kept.
    if (!end || json::skip_json_whitespace(json_text, *end) != json_text.size() ||
        packer.spans().empty()) {
        return std::nullopt;
    }

    std::string skeleton;
    std::string counts;
    std::size_t cursor = 0;
    const std::vector<Span>& spans = packer.spans();
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const Span& span = spans[i];
        // With marker M, [0,<long array>,2] becomes [0,"M0",2]; the text between spans is copied
        // unchanged.
        skeleton.append(json_text.substr(cursor, span.begin - cursor));
        skeleton.append("\"").append(marker).append(std::to_string(i)).append("\"");
        cursor = span.end;
        counts.append(i == 0 ? "" : ",").append(std::to_string(span.count));
    }
    skeleton.append(json_text.substr(cursor));

    PackedAnswer packed;
    packed.head.append("{\"marker\":\"").append(marker).append("\",\"text\":");
    packed.head.append(std::to_string(skeleton.size())).append(",\"arrays\":[");
    packed.head.append(counts).append("]}\n").append(skeleton);
    packed.bytes = packer.take_bytes();
    return packed;
}

std::optional<PackedAnswer> pack_split_answer(InvokeResponse& response, std::string_view marker) {
    // A cheap lower bound comes first: n bytes take at least 2n+1 characters, so 3 bytes take at
    // least 7, as in [1,2,3], and an empty array takes 2. The exact length is computed only when
    // this bound is below the threshold.
    std::size_t least_size = response.json_text.size();
    bool long_array = false;
    for (const AnswerByteArray& array : response.byte_arrays) {
        // Each byte takes at least one digit and, but for the last, a comma.
        least_size += array.bytes.empty() ? 2 : array.bytes.size() * 2 + 1;
        long_array = long_array || array.bytes.size() >= MIN_PACKED_ARRAY_ELEMENTS;
    }
    // There is nothing to pack without an array of at least MIN_PACKED_ARRAY_ELEMENTS bytes, and
    // the marker check guards as in pack_answer.
    if (!long_array || response.json_text.find(marker) != std::string::npos) {
        return std::nullopt;
    }
    if (least_size < MIN_PACKED_ANSWER_BYTES) {
        std::size_t size = response.json_text.size();
        for (const AnswerByteArray& array : response.byte_arrays) {
            size += json::byte_array_json_length(array.bytes);
        }
        if (size < MIN_PACKED_ANSWER_BYTES) {
            return std::nullopt;
        }
    }

    std::string skeleton;
    std::string counts;
    std::vector<std::vector<std::uint8_t>*> packed_arrays;
    const std::string_view text = response.json_text;
    std::size_t cursor = 0;
    // Arrays are taken in the vector's order, which must be ascending offset for the skeleton's
    // pieces to line up. Short arrays are written in as JSON text, and long ones get the next
    // index, so indices count packed arrays only.
    for (AnswerByteArray& array : response.byte_arrays) {
        skeleton.append(text.substr(cursor, array.offset - cursor));
        cursor = array.offset;
        if (array.bytes.size() < MIN_PACKED_ARRAY_ELEMENTS) {
            json::write_byte_array(skeleton, array.bytes);
            continue;
        }
        skeleton.append("\"").append(marker).append(std::to_string(packed_arrays.size()));
        skeleton.append("\"");
        counts.append(packed_arrays.empty() ? "" : ",").append(std::to_string(array.bytes.size()));
        packed_arrays.push_back(&array.bytes);
    }
    skeleton.append(text.substr(cursor));

    PackedAnswer packed;
    packed.head.append("{\"marker\":\"").append(marker).append("\",\"text\":");
    packed.head.append(std::to_string(skeleton.size())).append(",\"arrays\":[");
    packed.head.append(counts).append("]}\n").append(skeleton);
    // A single array is moved rather than copied; several are appended in turn, and each is freed
    // by the swap. Either way, after a successful pack the long arrays in `response` are left
    // empty.
    if (packed_arrays.size() == 1) {
        packed.bytes = std::move(*packed_arrays.front());
    } else {
        for (std::vector<std::uint8_t>* bytes : packed_arrays) {
            packed.bytes.insert(packed.bytes.end(), bytes->begin(), bytes->end());
            std::vector<std::uint8_t>().swap(*bytes);
        }
    }
    return packed;
}

std::string new_packing_marker() {
    static constexpr char HEX[] = "0123456789abcdef";
    std::random_device random;
    std::string marker = "vorn-bytes-";
    // Eight draws, each giving its low 16 bits as four hex digits, make 32 hex digits after the
    // prefix. The trailing '-' separates them from the array index appended later.
    for (int i = 0; i < 8; ++i) {
        const unsigned word = random();
        for (int shift = 0; shift < 16; shift += 4) {
            marker.push_back(HEX[(word >> shift) & 0xF]);
        }
    }
    marker.push_back('-');
    return marker;
}

}  // namespace vorn::webshell
