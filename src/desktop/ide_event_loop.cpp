// The IDE connections' thread and GLib main context; see ide_event_loop.hpp.
#include "desktop/ide_event_loop.hpp"

#include "core/glib_handles.hpp"

#include <exception>
#include <iostream>
#include <unordered_map>
#include <utility>

namespace velmora::ide {

struct IdeEventLoop::Impl {
    GMainContextPtr context{g_main_context_new()};
    GMainLoopPtr main_loop{g_main_loop_new(context.get(), FALSE)};
    std::unordered_map<const void*, std::shared_ptr<void>> kept;  // loop thread only
};

namespace {

using Work = std::function<void()>;

gboolean run_work(gpointer data) {
    try {
        (*static_cast<Work*>(data))();
    } catch (const std::exception& e) {
        std::cerr << "❌ IDE-Verbindung: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "❌ IDE-Verbindung: unbekannter Fehler" << std::endl;
    }
    return G_SOURCE_REMOVE;
}

void delete_work(gpointer data) { delete static_cast<Work*>(data); }

}  // namespace

IdeEventLoop::IdeEventLoop() : impl_(std::make_unique<Impl>()) {}

IdeEventLoop::~IdeEventLoop() = default;

void IdeEventLoop::post(std::function<void()> work) {
    // An idle source attached to the loop's context: thread-safe, wakes the loop, and never runs
    // the work inside the caller (unlike g_main_context_invoke on the owning thread).
    GSourcePtr source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(source.get(), &run_work, new Work(std::move(work)), &delete_work);
    g_source_attach(source.get(), impl_->context.get());
}

void IdeEventLoop::keep(std::shared_ptr<void> object) {
    const void* key = object.get();
    impl_->kept.emplace(key, std::move(object));
}

void IdeEventLoop::release(const void* object) {
    auto it = impl_->kept.find(object);
    if (it == impl_->kept.end()) return;
    auto held = std::move(it->second);  // destroyed after the entry is gone
    impl_->kept.erase(it);
}

IdeLoopThread::IdeLoopThread() : loop_(std::make_shared<IdeEventLoop>()) {
    thread_ = std::thread([loop = loop_] {
        auto& impl = *loop->impl_;
        g_main_context_push_thread_default(impl.context.get());
        g_main_loop_run(impl.main_loop.get());
        // What the loop still keeps ends here, on its own thread and context.
        auto kept = std::move(impl.kept);
        impl.kept.clear();
        kept.clear();
        g_main_context_pop_thread_default(impl.context.get());
    });
}

IdeLoopThread::~IdeLoopThread() {
    // Quitting from inside the loop: a quit before g_main_loop_run has started would be lost.
    GMainLoop* main_loop = loop_->impl_->main_loop.get();
    loop_->post([main_loop] { g_main_loop_quit(main_loop); });
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();  // the last owner went away on the loop thread; the thread ends by itself
    else thread_.join();
}

}  // namespace velmora::ide
