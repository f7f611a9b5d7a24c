// The text steps of the page fetch and the address helpers it uses for host, port and object.
#include "net/fetch_steps.h"

#include "net/web_client.h"
#include "text/charset.h"
#include "text/gbk_text.h"

namespace ciku
{

int url_port(const std::string& url)
{
    std::string host = url_host(url, false, true);
    auto colon = host.rfind(':');
    if (colon != std::string::npos) {
        // The leading digits only; saturate rather than overflow on a long run of them.
        int port = 0;
        for (size_t i = colon + 1; i < host.size() && host[i] >= '0' && host[i] <= '9'; ++i)
            port = port > 100000 ? port : port * 10 + (host[i] - '0');
        return port;
    }
    return ascii_lower(url.substr(0, 5)) == "https" ? 443 : 80;
}

std::string url_path(const std::string& url)
{
    std::string host = url_host(url);
    size_t at = gbk_find(url, host, 0, true);
    size_t slash = url.find('/', at == text_npos ? 0 : at);
    return slash == std::string::npos ? std::string("/") : url.substr(slash);
}

std::string address_piece(std::string_view text)
{
    // '#' lies below the GBK trail-byte range, so it never belongs to a two-byte character.
    return replace_all(text, "#", "%23");
}

std::string url_encode(const std::string& text, bool keep_unreserved, bool as_utf8)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const std::string bytes = as_utf8 ? gbk_to_utf8(text) : text;
    std::string encoded;
    encoded.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        const bool unreserved = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') ||
                                (b >= 'a' && b <= 'z') || b == '-' || b == '.';
        if (keep_unreserved && unreserved) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(hex[b >> 4]);
            encoded.push_back(hex[b & 0x0F]);
        }
    }
    return encoded;
}

std::string header_value(const std::string& line)
{
    auto colon = line.find(':');
    return colon == std::string::npos ? std::string() : strip_blanks(line.substr(colon + 1));
}

namespace net_detail
{

std::vector<std::string> split_pieces(std::string_view text, std::string_view separator)
{
    std::vector<std::string> pieces;
    if (separator.empty()) {
        if (!text.empty())
            pieces.emplace_back(text);
        return pieces;
    }
    size_t pos = 0;
    while (pos < text.size()) {
        size_t found = gbk_find(text, separator, pos);
        if (found == text_npos) {
            pieces.emplace_back(text.substr(pos));
            break;
        }
        pieces.emplace_back(text.substr(pos, found - pos));
        pos = found + separator.size();
    }
    return pieces;
}

std::vector<std::string> split_header_lines(std::string_view block)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < block.size()) {
        const size_t found = block.find("\r\n", pos);
        if (found == std::string_view::npos) {
            lines.emplace_back(block.substr(pos));
            break;
        }
        lines.emplace_back(block.substr(pos, found - pos));
        pos = found + 2;
    }
    return lines;
}

std::string remove_blanks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x81 && c <= 0xFE && i + 1 < text.size()) {
            if (!(c == 0xA1 && static_cast<unsigned char>(text[i + 1]) == 0xA1))
                out.append(text.substr(i, 2));
            ++i;
        } else if (c != ' ') {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string request_agent(std::string_view extra_headers)
{
    constexpr std::string_view name = "User-Agent:";
    size_t at = gbk_find(extra_headers, name, 0, true);
    if (at == text_npos)
        return std::string(fixed_agent);
    std::string_view rest = extra_headers.substr(at + name.size());
    return strip_blanks(rest.substr(0, rest.find("\r\n")));
}

namespace
{

// The address as the Referer line's value: a CR, LF or NUL in it (an address taken from a
// page may hold one; the request line escapes it too) is written as its %XX escape, so that it
// can neither end the line and start a header of its own nor cut the line short.
std::string referer_value(std::string_view url)
{
    std::string value;
    value.reserve(url.size());
    for (char c : url) {
        if (c == '\r')
            value += "%0D";
        else if (c == '\n')
            value += "%0A";
        else if (c == '\0')
            value += "%00";
        else
            value += c;
    }
    return value;
}

} // namespace

void complete_headers(std::string& headers, std::string_view url, const std::string* cookie)
{
    // A line is there when one begins with its name; the name elsewhere in a line (inside an
    // address, say) does not count.
    auto lacks = [&](std::string_view name) {
        for (const std::string& line : split_header_lines(headers)) {
            const size_t start = line.find_first_not_of(" \t");
            if (start != std::string::npos &&
                std::string_view(line).substr(start).starts_with(name))
                return false;
        }
        return true;
    };
    if (lacks("Referer:")) {
        if (headers.empty())
            headers = "Referer: " + referer_value(url);
        else
            headers += "\r\nReferer: " + referer_value(url);
    }
    if (lacks("Accept:"))
        headers += "\r\nAccept: */*";
    if (lacks("Accept-Language:"))
        headers += "\r\nAccept-Language: zh-cn";
    if (lacks("Content-Type:"))
        headers += "\r\nContent-Type: application/x-www-form-urlencoded";
    if (cookie && !cookie->empty())
        headers += "\r\nCookie: " + *cookie;
}

std::vector<std::string> header_entries(std::string_view headers)
{
    std::vector<std::string> entries;
    for (auto& line : split_header_lines(headers)) {
        // A lone CR or LF inside a line would end it on the wire and start another.
        if (line.empty() || line.find_first_of("\r\n") != std::string::npos)
            continue;
        auto colon = line.find(':');
        if (colon != std::string::npos &&
            line.find_first_not_of(" \t", colon + 1) == std::string::npos) {
            // curl drops "Name:" (it means "remove Name") but sends "Name;" as "Name:".
            line = line.substr(0, colon) + ";";
        }
        entries.push_back(std::move(line));
    }
    return entries;
}

std::string fitted_header_text(std::string block)
{
    if (block.size() + 1 > header_buffer_bytes)
        return std::string(header_buffer_bytes, ' ');
    return block;
}

header_scan scan_response_headers(std::string_view header_text)
{
    header_scan scan;
    for (const auto& line : split_header_lines(header_text)) {
        if (gbk_contains(line, "Location:"))
            scan.location = header_value(line);
        if (gbk_contains(line, "Set-Cookie"))
            scan.new_cookies += strip_blanks(text_between_ci(line, "Set-Cookie:", ";")) + "; ";
    }
    if (scan.new_cookies.size() >= 2)
        scan.new_cookies.resize(scan.new_cookies.size() - 2);
    return scan;
}

bool judged_utf8(std::string_view body, std::string_view header_text)
{
    // The body is not GBK text yet, so it is searched byte by byte.
    size_t in_body = body.find("utf-8");
    if (in_body != std::string_view::npos && in_body + 1 < 500)
        return true;
    return gbk_find(header_text, "utf-8", 0, true) != text_npos;
}

} // namespace net_detail
} // namespace ciku
