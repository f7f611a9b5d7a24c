// The header steps of the page fetch on any bytes: header lines never hold a line break, and
// completing a caller's block always leaves the default lines there.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/fetch_steps.h"
#include "net/web_client.h"

namespace
{

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ciku::net_detail;
    const std::string input(reinterpret_cast<const char*>(data), size);

    for (const std::string& line : split_header_lines(input))
        check(line.find("\r\n") == std::string::npos);
    const header_scan scan = scan_response_headers(input);
    check(scan.location.find("\r\n") == std::string::npos);

    // The input as the address of a request with no headers of the caller's own.
    std::string headers;
    complete_headers(headers, input, nullptr);
    for (const std::string& entry : header_entries(headers))
        check(entry.find_first_of("\r\n") == std::string::npos);
    bool accept = false;
    for (const std::string& line : split_header_lines(headers))
        accept = accept || line == "Accept: */*";
    check(accept);

    // The input as the caller's own block.
    std::string block = input;
    complete_headers(block, "http://example.com/", nullptr);
    for (const std::string& entry : header_entries(block))
        check(entry.find_first_of("\r\n") == std::string::npos);

    ciku::header_value(input);
    ciku::address_piece(input);
    return 0;
}
