// Reads one member of a zip package (an .xlsx file) for the tests: found through the central
// directory, stored or deflated.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ciku::testing
{

// Reads a little-endian unsigned number of size bytes starting at at, taking the highest byte
// first and shifting it up. For example, bytes 0x34 0x12 with size 2 give 0x1234. bytes.at throws
// std::out_of_range when a byte lies past the end.
inline uint32_t zip_number(std::string_view bytes, size_t at, int size)
{
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<size_t>(i)));
    return value;
}

// The member's bytes, or nothing when the package has no such member or is damaged.
inline std::optional<std::string> zip_entry(std::string_view zip, std::string_view name)
{
    // The end-of-central-directory record is found by searching backwards for its signature. It
    // must have its 22 fixed bytes inside the package before any field is read from it.
    const size_t end = zip.rfind(std::string_view("PK\x05\x06", 4));
    if (end == std::string_view::npos || end + 22 > zip.size())
        return std::nullopt;
    // Offset 10 holds the total entry count and offset 16 holds where the central directory
    // starts. The loop walks exactly that many headers from there.
    const uint32_t entries = zip_number(zip, end + 10, 2);
    size_t at = zip_number(zip, end + 16, 4);
    for (uint32_t e = 0; e < entries; ++e) {
        // Each central header is 46 fixed bytes followed by its name, extra field and comment. A
        // missing signature ends the search with nothing.
        if (at + 46 > zip.size() || zip.substr(at, 4) != std::string_view("PK\x01\x02", 4))
            return std::nullopt;
        const uint32_t method = zip_number(zip, at + 10, 2);
        const uint32_t packed = zip_number(zip, at + 20, 4);
        const uint32_t size = zip_number(zip, at + 24, 4);
        const uint32_t name_length = zip_number(zip, at + 28, 2);
        const uint32_t extra = zip_number(zip, at + 30, 2);
        const uint32_t comment = zip_number(zip, at + 32, 2);
        const uint32_t local = zip_number(zip, at + 42, 4);
        if (zip.substr(at + 46, name_length) == name) {
            // The data follows the local header's 30 fixed bytes and its own name and extra
            // lengths, read at 26 and 28, which need not match the central copies.
            const size_t data =
                local + 30 + zip_number(zip, local + 26, 2) + zip_number(zip, local + 28, 2);
            const std::string_view packed_bytes = zip.substr(data, packed);
            // Method 0 means stored bytes. Every other method is treated as deflate.
            if (method == 0)
                return std::string(packed_bytes);
            std::string out(size, '\0');
            z_stream stream{};
            // Negative window bits select raw deflate data without a zlib header.
            if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
                return std::nullopt;
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed_bytes.data()));
            stream.avail_in = static_cast<uInt>(packed_bytes.size());
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = static_cast<uInt>(out.size());
            // A single inflate call into a buffer of the recorded size must reach Z_STREAM_END.
            // Output longer than that size stops short and gives nothing.
            const int result = inflate(&stream, Z_FINISH);
            inflateEnd(&stream);
            if (result != Z_STREAM_END)
                return std::nullopt;
            return out;
        }
        // Skips the variable parts to reach the next header.
        at += 46 + name_length + extra + comment;
    }
    return std::nullopt;
}

} // namespace ciku::testing
