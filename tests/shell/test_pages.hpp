#pragma once
// Pages of the shell tests, compressed when the tests are built.

#include <cstdlib>
#include <span>
#include <string>

#include "webshell/bridge/assets.hpp"

namespace stress {
std::span<const webshell::Asset> embedded_assets();
}

namespace blank {
std::span<const webshell::Asset> embedded_assets();
}

// Website data and cache of this run in a new folder of its own, so runs
// share nothing; false when the folder cannot be made.
inline bool use_fresh_user_dirs(const std::string& name) {
    std::string folder = "/tmp/" + name + "-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) return false;
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    return true;
}
