/*
 * Rebuilds the whole JSON text from a slotted one. It sizes the result once, copies the text
 * between slots, and writes each byte array's JSON form at its offset, which indexes the slotted
 * text.
 */
#include "base/json/record_writer.h"

namespace vorn::json {

std::string joined_json(SlottedJson slotted) {
    if (slotted.byte_arrays.empty()) {
        return std::move(slotted.text);
    }
    std::size_t size = slotted.text.size();
    for (const ByteArraySlot& array : slotted.byte_arrays) {
        size += byte_array_json_length(array.bytes);
    }
    std::string text;
    text.reserve(size);
    const std::string_view skeleton = slotted.text;
    std::size_t cursor = 0;
    for (const ByteArraySlot& array : slotted.byte_arrays) {
        text.append(skeleton.substr(cursor, array.offset - cursor));
        write_byte_array(text, array.bytes);
        cursor = array.offset;
    }
    text.append(skeleton.substr(cursor));
    return text;
}

}  // namespace vorn::json
