#include "text/script_regex.h"
