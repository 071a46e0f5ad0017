#pragma once

#include "webshell/log/log_setup.hpp"

namespace palavero {

// Palavero.log under <data dir>/com.palavero.desktop/logs, 40000 bytes at most.
webshell::LogSettings log_settings();

} // namespace palavero
