// The text steps of the page fetch that do not touch the network: the agent, the header
// completion, the header buffer rule, the header scan and the UTF-8 decision. Kept apart from
// the transfer so each reads as the rule it implements.
//
// Pure functions: any thread may call them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ciku::net_detail
{

// The agent used when the caller gives no User-Agent line.
inline constexpr std::string_view fixed_agent =
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1; ZORQA; .NET CLR 2.0.50727; .NET CLR "
    "3.0.04506.648; .NET CLR 3.5.21022)";

// The raw header text is handed over through a buffer of this many bytes, which must also hold
// a terminating NUL: a header block of header_buffer_bytes - 1 bytes fits, one more does not.
inline constexpr size_t header_buffer_bytes = 5000;

// A text cut at a separator: empty pieces between two separators count, an empty piece after
// the last separator does not, and the empty text gives no pieces.
std::vector<std::string> split_pieces(std::string_view text, std::string_view separator);

// Header lines: the block cut at every CR LF, byte by byte (header text is bytes, not GBK: a
// CR after a byte of the GBK lead range is still a line end). Pieces as split_pieces gives
// them.
std::vector<std::string> split_header_lines(std::string_view block);

// Removes every blank (the ASCII space and the full-width space A1 A1 on a character
// boundary) wherever it stands.
std::string remove_blanks(std::string_view text);

// The value of the caller's User-Agent line (name matched ignoring ASCII case), or the fixed
// agent when there is none.
std::string request_agent(std::string_view extra_headers);

// Adds the default Referer, Accept, Accept-Language and Content-Type lines the caller's block
// lacks (no line of it begins with the name), then the Cookie line when cookie is given and
// not empty. The Referer is the address with any CR, LF or NUL written as %0D, %0A, %00.
void complete_headers(std::string& headers, std::string_view url, const std::string* cookie);

// The completed block as curl header entries: one per non-empty line; a line with nothing
// after its ":" is written the way curl sends it as an empty header rather than removing it.
std::vector<std::string> header_entries(std::string_view headers);

// The header text as the caller sees it: the block when it fits the buffer, else as many
// spaces as the buffer holds.
std::string fitted_header_text(std::string block);

struct header_scan {
    std::string location;
    std::string new_cookies;
};
// Location (and Content-Location) lines, later ones replacing earlier ones, and the
// name=value pairs of the Set-Cookie lines joined by "; ".
header_scan scan_response_headers(std::string_view header_text);

// Whether the body is taken for UTF-8: "utf-8" beginning in its first 499 bytes, or anywhere
// in the header text in any letter case.
bool judged_utf8(std::string_view body, std::string_view header_text);

} // namespace ciku::net_detail
