// The bridge's work under the Database lock (daemon events, the send pipeline's resume id, agent
// settings, the offline queue) meets an allocation failure as an ordinary failure: whichever of
// its allocations fails, the lock stays usable for everyone after it.
#include "bridge/pipeline_support.hpp"
#include "support/failing_allocation.hpp"

namespace bridge_test {
namespace {

using velmora::testing_support::fail_each_allocation_in_turn;

velmora::bridge::BridgeMessage event(const std::string& name, Json payload) {
    velmora::bridge::BridgeMessage m;
    m.type = "event";
    m.event = name;
    m.payload = std::move(payload);
    return m;
}

TEST(DatabaseLockUnderAllocationFailure, EveryAllocationFailingInTurnLeavesTheLockUsable) {
    BridgeWorld w;
    w.open_turn();
    add_session(w, "s-1", std::nullopt, "2026-01-01T00:00:00+00:00");
    w.set_setting("active_session_id", "s-1");
    w.set_setting("claude_model", "ein-modell-mit-langem-namen");
    const fs::path file = w.dir / "edited.txt";
    write_file(file, "vorher");
    const Json checkpoint = {{"filePath", file.string()}, {"toolId", "t-1"}, {"tool", "Edit"}};
    // The JSON library ends the program when an allocation fails while one of its objects is built
    // or taken apart: the messages are built beforehand, no sink takes events (their payloads are
    // objects), and "checkpoint-after", which builds its file-change payload, is not in the table.
    const auto result = event("result", {{"session_id", "c-1"}, {"cost", 0.5}});
    const auto before = event("checkpoint-before", checkpoint);
    auto& app = *w.app;
    app.events = nullptr;
    auto& state = *w.state;

    struct Case {
        const char* name;
        std::function<void()> op;
    } cases[] = {
        {"result updates the session", [&] { handle_bridge_message(app, state, result); }},
        {"checkpoint before", [&] { handle_bridge_message(app, state, before); }},
        {"resume id", [&] { (void)velmora::bridge::find_resume_session_id(app); }},
        {"current model", [&] { (void)velmora::bridge::get_current_model(app); }},
        {"queue message", [&] { (void)velmora::bridge::queue_message(app, "später"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t runs = 0;
        fail_each_allocation_in_turn(c.op, [&](bool, bool) {
            ++runs;
            EXPECT_FALSE(w.db->poisoned()) << "after allocation " << runs;
            return !w.db->poisoned();
        });
        EXPECT_GT(runs, 1u);
        EXPECT_TRUE(w.db->lock().ok());
    }
    // The work itself still happened once nothing failed.
    EXPECT_EQ(velmora::bridge::get_current_model(app), "ein-modell-mit-langem-namen");
    EXPECT_EQ(velmora::bridge::find_resume_session_id(app), "c-1");
}

}  // namespace
}  // namespace bridge_test
