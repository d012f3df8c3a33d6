// NullShellControl: a shell without windows for tests. Every window call answers "no", exit
// callbacks and quits are ignored, and work for the main thread runs at once; a test's shell
// overrides what it looks at.
#pragma once

#include "shell/shell_control.hpp"

#include <functional>
#include <string_view>

namespace velmora {

class NullShellControl : public ShellControl {
public:
    void set_permission_policy(std::string_view, std::function<bool(PermissionKind)>) override {}
    bool has_window(std::string_view) const override { return false; }
    bool show_window(std::string_view) override { return false; }
    bool hide_window(std::string_view) override { return false; }
    bool present_window(std::string_view) override { return false; }
    bool is_window_visible(std::string_view) const override { return false; }
    bool open_window(const WindowConfig&) override { return false; }
    bool close_window(std::string_view) override { return false; }
    void* native_window(std::string_view) const override { return nullptr; }
    void end_web_processes() override {}
    void on_exit(std::function<void()>) override {}
    void quit(int) override {}
    void run_on_main(std::function<void()> fn) override { fn(); }
};

}  // namespace velmora
