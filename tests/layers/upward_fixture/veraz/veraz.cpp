#include "platform/paths.h"
#include "testbed/client/testbed.h"
