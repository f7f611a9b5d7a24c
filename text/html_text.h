// HTML fragment to the plain text a browser shows, on gumbo: block elements on lines of their
// own, character references decoded, script and style dropped. GBK in and out.
// Any thread may call it at once.
#pragma once

#include <string>

namespace ciku
{

// The plain text of html; the same text is also written back into html.
std::string html_to_text(std::string& html);

} // namespace ciku
