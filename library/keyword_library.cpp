#include "library/keyword_library.h"
