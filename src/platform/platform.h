// The six platform interfaces one Session runs on, bundled.
#pragma once

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/keyboard.h"
#include "platform/serial_driver.h"

namespace tandro {

struct Platform {
  SerialDriver& serial;
  Clock& clock;
  Keyboard& keyboard;
  Console& console;
  Environment& environment;
  FileSystem& files;
};

}  // namespace tandro
