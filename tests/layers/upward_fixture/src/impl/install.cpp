#include "../tool/client.h"
