#include "text/regex_match.h"
