#pragma once

#include "TestSupport.h"

namespace zelmor {

using test::EnvGuard;
using test::runTask;

}  // namespace zelmor
