// A stage that reaches across to its peer.
#include "impl/install.h"
#include "task/component.h"
#include "tool/ok.h"
