#include "mining/article.h"
