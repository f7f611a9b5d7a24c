#include "text/html_text.h"
