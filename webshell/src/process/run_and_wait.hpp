#pragma once
// Runs a program, waits for it, and keeps what it wrote. For the short
// desktop tools the services start; not for the GTK thread when the program
// may wait for a person (a password dialog). A program named by a path with
// a '/' runs from there, never looked for on the search path; a bare name
// is looked for there.

#include <optional>
#include <string>
#include <vector>

namespace webshell {

struct Finished {
    bool started = false;
    bool ok = false;   // exited with status 0
    std::optional<int> exit_status; // when it exited rather than died by a signal
    std::string out;   // standard output
    std::string error; // why it did not start, or what it said on standard error
};

// `input`, when given, is written to its standard input.
Finished run_and_wait(const std::vector<std::string>& argv, const std::optional<std::string>& input = std::nullopt);

} // namespace webshell
