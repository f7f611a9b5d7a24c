// HTML fragment to the plain text a browser shows, on gumbo: block elements on lines of their
// own, character references decoded, script and style dropped. GBK in and out.
// Any thread may call it at once.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>

namespace ciku
{

// The plain text of html; the same text is also written back into html.
//
// Bounded on any input: a page whose parse would take more than half a second or tens of
// megabytes (hostile markup; an ordinary page takes milliseconds) gives the empty text, as
// does a stop requested before or during the work.
std::string html_to_text(std::string& html);
std::string html_to_text(std::string& html, const std::stop_token& stop);
// The same with a time budget of one's own instead of the half second; for checks of what the
// bound markup gives, whatever the speed of the machine.
std::string html_to_text(std::string& html, const std::stop_token& stop,
                         std::chrono::milliseconds time_budget);

} // namespace ciku
