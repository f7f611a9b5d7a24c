#include "net/web_client.h"
