#pragma once
// The lowest layer reaching up.
#include "common/base/log.h"
#include <string>
