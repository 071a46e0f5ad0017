#pragma once
// Commands whose work runs on a thread of its own.

#include "webshell/app/app.hpp"

namespace webshell {

// For work that may take minutes (the network, an installer): the command
// answers from a new thread. What the work throws is its failure, with the
// text the runtime's tasks give theirs: an exception leaving that thread
// would end the program.
AsyncCommandFn on_own_thread(CommandFn work);

} // namespace webshell
