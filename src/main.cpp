#include "shell/run.hpp"

int main() { palavero_desktop_lib::run(); }
