// Core: the long-lived objects that set-up builds and the front ends (the window's shell, the
// headless bridge) hand to the command dispatcher and the tray. Copies share the objects.
#pragma once

#include <memory>

#include "engine/shared.hpp"

namespace orvella {

struct Core {
  std::shared_ptr<Shared> shared;
};

}  // namespace orvella
