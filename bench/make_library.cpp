// make_library FILE [ROWS]: writes a generated keyword library of ROWS rows (default
// 1,000,000) to FILE, for trying the window and ciku-cli on a big library by hand:
//   build/bin/make_library /tmp/big/data.mdb && CIKU_HOME=/tmp/big build/bin/ciku
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/million_library.h"

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_library FILE [ROWS]\n");
        return 2;
    }
    char* end = nullptr;
    const long long rows = argc == 3 ? std::strtoll(argv[2], &end, 10) : 1'000'000;
    if (rows < 0 || (argc == 3 && (end == argv[2] || *end))) {
        std::fprintf(stderr, "make_library: ROWS must be a number of rows\n");
        return 2;
    }
    if (!ciku::bench::make_library(argv[1], rows)) {
        std::fprintf(stderr, "make_library: cannot make %s (it must not exist yet)\n", argv[1]);
        return 1;
    }
    return 0;
}
