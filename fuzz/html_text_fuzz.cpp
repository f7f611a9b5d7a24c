// html_to_text on any bytes: no crash, no runaway recursion, no sanitizer finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "text/html_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string html(reinterpret_cast<const char*>(data), size);
    const std::string text = ciku::html_to_text(html);
    if (text != html)
        __builtin_trap(); // the text is also written back into its argument
    return 0;
}
