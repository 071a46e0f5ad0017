/*
 * Runs a program through GSubprocess with child_environment(), optionally writes input to it,
 * waits for it and gathers both outputs into a Finished. A failed spawn fills only error. After a
 * spawn started is true, and the communicate result decides the rest. ok means a normal exit with
 * status 0.
 */
#include "process/run_and_wait.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include "base/gerror.hpp"
#include "base/gobject.hpp"
#include "webshell/base/paths.hpp"

namespace webshell {
namespace {

// A tool's output is whatever bytes it wrote: text in another encoding, or
// none at all, says nothing about whether it worked.
std::string text_of(GBytes* bytes) {
    // A null buffer, such as from a stream that was not piped, reads as empty text.
    if (bytes == nullptr) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return std::string(data != nullptr ? data : "", size);
}

// Trims both ends: "  x\n" gives "x"; all-blank text empties on the first erase, and the min keeps
// the second erase within bounds.
std::string trimmed(std::string text) {
    const auto end = text.find_last_not_of(" \t\r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    text.erase(0, std::min(text.find_first_not_of(" \t\r\n"), text.size()));
    return text;
}

} // namespace

Finished run_and_wait(const std::vector<std::string>& argv, const std::optional<std::string>& input) {
    std::vector<const gchar*> args;
    for (const auto& arg : argv) args.push_back(arg.c_str());
    args.push_back(nullptr);
    // Standard input is piped only when input is given; otherwise the launcher's default applies.
    auto flags = static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE |
                                               (input ? G_SUBPROCESS_FLAGS_STDIN_PIPE : 0));
    auto launcher = GRef<GSubprocessLauncher>::adopt(g_subprocess_launcher_new(flags));
    const std::vector<std::string> environment = child_environment();
    std::vector<const gchar*> envp;
    for (const auto& entry : environment) envp.push_back(entry.c_str());
    envp.push_back(nullptr);
    g_subprocess_launcher_set_environ(launcher.get(), const_cast<gchar**>(envp.data()));

    GError* error = nullptr;
    Finished ran;
    auto child = GRef<GSubprocess>::adopt(g_subprocess_launcher_spawnv(launcher.get(), args.data(), &error));
    if (!child) {
        ran.error = take_message(error);
        return ran;
    }
    ran.started = true;
    // The input is borrowed, not copied: a password leaves no copy here.
    GBytes* in = input ? g_bytes_new_static(input->data(), input->size()) : nullptr;
    GBytes* out = nullptr;
    GBytes* err = nullptr;
    if (!g_subprocess_communicate(child.get(), in, nullptr, &out, &err, &error)) {
        ran.error = take_message(error);
    } else {
        // After death by a signal, exit_status stays empty and ok false, since an empty optional
        // never equals 0.
        if (g_subprocess_get_if_exited(child.get()))
            ran.exit_status = g_subprocess_get_exit_status(child.get());
        ran.ok = ran.exit_status == 0;
        ran.out = text_of(out);
        ran.error = trimmed(text_of(err));
        // A failure with nothing on standard error still gets a message naming the program.
        if (!ran.ok && ran.error.empty()) ran.error = fmt::format("{} failed", argv[0]);
    }
    // Each buffer is released once on both paths; `in` only borrows input's bytes, which outlive
    // it.
    if (in != nullptr) g_bytes_unref(in);
    if (out != nullptr) g_bytes_unref(out);
    if (err != nullptr) g_bytes_unref(err);
    return ran;
}

} // namespace webshell
