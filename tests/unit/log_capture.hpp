#pragma once
// A log output that keeps the lines it is given, for tests to read.

#include <mutex>
#include <string>
#include <vector>

#include "webshell/log/log.hpp"

namespace testing_support {

class Capture final : public webshell::log::Output {
public:
    std::string_view name() const override { return "capture"; }
    std::expected<void, std::string> write(std::string_view line) override {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
        return {};
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

} // namespace testing_support
