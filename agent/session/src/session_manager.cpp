#include "tovan/session/session_manager.hpp"

#include "transaction_steps.hpp"
#include "write_queue.hpp"

#include "tovan/async/lane.hpp"
#include "tovan/session/agent_visible_history.hpp"
#include "tovan/session/trailing_messages.hpp"

namespace tovan::session {

namespace {

// Every asynchronous call of a store runs on the blocking pool once its connection is
// free: a read when one of the pool's readers is, a write in the writer's next batch.
// Until then it waits as a suspended task, so the threads stay bounded by the pool
// however many calls wait, and a write waiting on another process's write lock holds up
// the writes only, never a read. A caller's calls run in the order it awaits them.
template <class F>
Task<std::invoke_result_t<F&>> reading(std::shared_ptr<SessionStorage> storage, F fn) {
  auto job = storage->read_lane().run(std::move(fn));
  co_return co_await std::move(job);
}

template <class F>
Task<std::invoke_result_t<F&>> writing(std::shared_ptr<SessionStorage> storage, F fn) {
  detail::WriteQueue& queue = storage->write_queue();
  auto job = queue.run(std::move(storage), std::move(fn));
  co_return co_await std::move(job);
}

// Holds its own reference to the store, so the handle it was called on may go first.
Task<Result<session_record::Session>> read_session(std::shared_ptr<SessionStorage> storage, std::string id, bool include_messages) {
  if (!include_messages) {
    // A session the cache still holds costs a statement or two on an idle connection,
    // far less than the two thread hops to the blocking pool and back.
    if (auto known = storage->cached_session(id)) {
      co_return std::move(*known);
    }
  }
  auto job = [s = storage, id = std::move(id), include_messages] { return s->get_session(id, include_messages); };
  auto read = reading(std::move(storage), std::move(job));
  co_return co_await std::move(read);
}

// A turn reads its session's record several times, between writes that change the
// cache's stamp: the row read at once on an idle connection costs less than the hops.
Task<Result<session_record::Session>> read_record(std::shared_ptr<SessionStorage> storage, std::string id) {
  if (auto known = storage->record_now(id)) {
    co_return std::move(*known);
  }
  auto job = [s = storage, id = std::move(id)] { return s->get_session_record(id); };
  auto read = reading(std::move(storage), std::move(job));
  co_return co_await std::move(read);
}

}  // namespace

// Each operation keeps the store alive for as long as its blocking work runs. The
// operations are not coroutines themselves: they hand back the lane's task, which owns
// its job (g++ 12 mishandles lambda temporaries inside co_await expressions).
Task<Result<session_record::Session>> SessionManager::create_session(std::filesystem::path working_dir, std::string name,
                                                     session_record::SessionType type, provider::TovanMode mode) const {
  return writing(storage_, [s = storage_, dir = std::move(working_dir), name = std::move(name), type, mode]() mutable {
    return s->create_session(dir, std::move(name), type, mode);
  });
}

Task<Result<session_record::Session>> SessionManager::get_session(std::string id, bool include_messages) const {
  return read_session(storage_, std::move(id), include_messages);
}

Task<Result<session_record::Session>> SessionManager::get_session_record(std::string id) const {
  return read_record(storage_, std::move(id));
}

Task<Result<session_record::Session>> SessionManager::get_session_counted(std::string id) const {
  return reading(storage_, [s = storage_, id = std::move(id)] { return s->get_session_counted(id); });
}

Task<Result<void>> SessionManager::apply_update(SessionUpdate update) const {
  return writing(storage_, [s = storage_, u = std::move(update)] { return s->apply_update(u); });
}

Task<Result<void>> SessionUpdateBuilder::apply() && { return manager_->apply_update(std::move(update_)); }

Task<Result<void>> SessionManager::add_message(std::string session_id, conversation::Message message) const {
  return writing(storage_, [s = storage_, id = std::move(session_id), m = std::move(message)]() mutable {
    return detail::add_given_message(*s, id, std::move(m));
  });
}

Task<Result<void>> SessionManager::replace_conversation(std::string session_id, session_record::Conversation conversation) const {
  return writing(storage_, [s = storage_, id = std::move(session_id), c = std::move(conversation)] {
    return s->replace_conversation(id, c);
  });
}

Task<Result<bool>> SessionManager::update_message_content(std::string session_id, std::string tool_request_id,
                                                          Json fields) const {
  return writing(storage_, [s = storage_, id = std::move(session_id), tool = std::move(tool_request_id),
                            f = std::move(fields)] { return s->update_message_content(id, tool, f); });
}

Task<Result<void>> SessionManager::update_message_metadata(
    std::string session_id, std::string message_id, std::function<void(conversation::MessageMetadata&)> change) const {
  return writing(storage_, [s = storage_, id = std::move(session_id), m = std::move(message_id),
                            c = std::move(change)] { return s->update_message_metadata(id, m, c); });
}

Task<Result<std::vector<session_record::Session>>> SessionManager::list_sessions() const {
  return reading(storage_, [s = storage_] { return s->list_sessions(); });
}

Task<Result<std::vector<session_record::Session>>> SessionManager::list_sessions_by_types(std::vector<session_record::SessionType> types) const {
  return reading(storage_,
                 [s = storage_, t = std::move(types)]() mutable { return s->list_sessions_by_types(std::move(t)); });
}

Task<Result<std::vector<session_record::Session>>> SessionManager::list_sessions_filtered(SessionListFilter filter) const {
  return reading(storage_, [s = storage_, f = std::move(filter)] { return s->list_sessions_filtered(f); });
}

Task<Result<void>> SessionManager::delete_session(std::string session_id) const {
  return writing(storage_, [s = storage_, id = std::move(session_id)] { return s->delete_session(id); });
}

Task<Result<void>> SessionManager::truncate_conversation(std::string session_id, std::int64_t timestamp) const {
  return writing(storage_, [s = storage_, id = std::move(session_id), timestamp] {
    return s->truncate_conversation(id, timestamp);
  });
}

Task<Result<bool>> SessionManager::set_session_project(std::string session_id,
                                                       std::optional<std::string> project_id) const {
  return writing(storage_, [s = storage_, id = std::move(session_id), project = std::move(project_id)] {
    return s->set_session_project(id, project);
  });
}

Task<Result<SessionTreeUsage>> SessionManager::get_session_tree_usage(std::string session_id) const {
  return reading(storage_, [s = storage_, id = std::move(session_id)] { return s->get_session_tree_usage(id); });
}

Task<Result<void>> SessionManager::add_usage(std::string session_id, std::optional<std::string> schedule_id,
                                             conversation::Usage current, std::optional<std::string> model, UsageEntry usage) const {
  return writing(storage_, [s = storage_, id = std::move(session_id), sched = std::move(schedule_id), current,
                            m = std::move(model), usage] { return s->add_usage(id, sched, current, m, usage); });
}

Task<Result<void>> SessionManager::write_together(std::vector<SessionWrite> writes) const {
  return writing(storage_, [s = storage_, w = std::move(writes)] { return s->write_together(w); });
}

Task<Result<SessionNameUpdate>> SessionManager::set_generated_name(std::string session_id, std::string name) const {
  return writing(storage_, [s = storage_, id = std::move(session_id), n = std::move(name)] {
    return s->set_generated_name(id, n);
  });
}

Task<Result<session_record::Session>> SessionManager::copy_session(std::string source_id, std::string new_name) const {
  return writing(storage_, [s = storage_, id = std::move(source_id), name = std::move(new_name)]() mutable {
    return s->copy_session(id, std::move(name));
  });
}

Task<Result<std::string>> SessionManager::export_session(std::string session_id) const {
  return reading(storage_, [s = storage_, id = std::move(session_id)] { return s->export_session(id); });
}

Task<Result<session_record::Session>> SessionManager::import_session(std::string text, std::optional<session_record::SessionType> type) const {
  return writing(storage_, [s = storage_, t = std::move(text), type] { return s->import_session(t, type); });
}

Task<Result<session_record::Conversation>> take_trailing_user_messages(const SessionManager& manager, std::string session_id) {
  return writing(manager.storage(),
                 [s = manager.storage(), id = std::move(session_id)] { return take_trailing_user_messages(*s, id); });
}

Task<Result<std::optional<conversation::Message>>> last_message_of_turn(const SessionManager& manager,
                                                                      std::string session_id) {
  return reading(manager.storage(),
                 [s = manager.storage(), id = std::move(session_id)] { return last_message_of_turn(*s, id); });
}

Task<Result<bool>> has_agent_visible_message(const SessionManager& manager, std::string session_id) {
  return reading(manager.storage(),
                 [s = manager.storage(), id = std::move(session_id)] { return has_agent_visible_message(*s, id); });
}

}  // namespace tovan::session
