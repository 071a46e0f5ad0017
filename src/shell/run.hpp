#pragma once

namespace palavero {

// Builds the application and runs it; ends the process, never returns.
[[noreturn]] void run();

} // namespace palavero
