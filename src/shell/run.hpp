#pragma once

namespace palavero_desktop_lib {

// Builds the application and runs it; ends the process, never returns.
[[noreturn]] void run();

} // namespace palavero_desktop_lib
