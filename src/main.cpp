/*
 * Entry point only: passes straight to run, which never returns.
 */
#include "shell/run.hpp"

int main() {
    palavero::run();
}
