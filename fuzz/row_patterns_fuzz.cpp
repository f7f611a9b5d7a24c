// The three sites' row patterns over any page: the search ends within its budget and every
// group lies inside the page.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "collect/rank_word_steps.h"
#include "text/regex_match.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string page(reinterpret_cast<const char*>(data), size);
    for (const std::string* pattern :
         {&ciku::site_a_row_pattern(), &ciku::site_b_row_pattern(), &ciku::site_c_row_pattern()}) {
        std::vector<ciku::regex_match> matches;
        ciku::regex_all_matches(*pattern, page, matches);
        for (const ciku::regex_match& match : matches)
            for (const ciku::regex_group& group : match.groups)
                if (group.matched && group.offset + group.length > page.size())
                    __builtin_trap();
    }
    return 0;
}
