#include "text/time_text.h"
