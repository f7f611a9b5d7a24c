// ciku-cli: the runs of the window, headless, for batch work and tests.
#include <cstdio>

int main()
{
    std::fputs("usage: ciku-cli rank-words|baidu|library ...\n", stderr);
    return 2;
}
