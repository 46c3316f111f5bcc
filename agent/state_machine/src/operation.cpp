/*
 * Gives steps their message ids, and operations their per-message state and default behaviour. The
 * Step methods reach messages through one shared walk over the step's items. save_state and
 * load_state keep values in the message's own metadata, under the operation's name and then a key,
 * so operations with different names don't overwrite each other. The default methods offer nothing
 * and pass a prepared step through, so an operation overrides just what it needs.
 */
#include "tovan/state_machine/operation.hpp"


#include "tovan/os/random.hpp"

namespace tovan::state_machine {

namespace {

// Visits messages in item order, then in list order within a replace or compaction. Other item and
// edit kinds are passed over, so a new kind that holds messages has to be added here or they get
// no ids.
template <class F>
void for_each_message(std::vector<StepItem>& items, F&& f) {
  for (auto& it : items) {
    if (auto* c = std::get_if<item::Conversation>(&it)) {
      if (auto* a = std::get_if<edit::Append>(&c->edit)) {
        f(a->message);
      } else if (auto* r = std::get_if<edit::Replace>(&c->edit)) {
        for (auto& m : r->messages) {
          f(m);
        }
      }
    } else if (auto* k = std::get_if<item::Compaction>(&it)) {
      for (auto& m : k->messages) {
        f(m);
      }
    }
  }
}

}  // namespace

void Step::assign_message_ids() {
  for_each_message(items, [](Message& m) {
    // An id already given is kept, so calling this again changes nothing.
    if (!m.id) {
      m.id = os::uuid_v4();
    }
  });
}

std::vector<const Message*> Step::messages() const {
  std::vector<const Message*> out;
  // The cast only lets a const method share the walk; the callback takes addresses and changes
  // nothing. The pointers lead into items and hold only until that list is changed.
  for_each_message(const_cast<std::vector<StepItem>&>(items), [&](Message& m) { out.push_back(&m); });
  return out;
}

void Operation::save_state(Message& message, std::string_view key, Json value) const {
  auto& operations = message.metadata.operations;
  if (!operations) {
    operations.emplace();
  }
  Json& entry = (*operations)[std::string(name())];
  // A value that is not an object, such as a newly created entry, is replaced by an empty one.
  // Other keys of an existing object stay.
  if (!entry.is_object()) {
    entry = Json::object();
  }
  entry[std::string(key)] = std::move(value);
}

// Gives null when the metadata, this operation's entry or the key is missing, or when the entry is
// not an object. The pointer leads into the message and must not outlive it.
const Json* Operation::load_state(const Message& message, std::string_view key) const {
  const auto& operations = message.metadata.operations;
  if (!operations) {
    return nullptr;
  }
  auto it = operations->find(std::string(name()));
  if (it == operations->end() || !it->second.is_object()) {
    return nullptr;
  }
  auto found = it->second.find(std::string(key));
  return found == it->second.end() ? nullptr : &*found;
}

async::Task<StepResult> Operation::prepare(const Session&, const Conversation&, std::optional<Step> result,
                                           const StepContext&) {
  // Handing the result back unchanged lets a step made before a cancellation survive it.
  co_return std::move(result);
}

async::Task<StepResult> Operation::handle_command(const SlashCommand&, const Session&, const Conversation&,
                                                  const StepContext&) {
  co_return std::optional<Step>();
}

async::Task<Result<std::vector<mcp::Tool>>> Operation::pre_steps(const Session&) {
  co_return std::vector<mcp::Tool>();
}

async::Task<Result<std::vector<PromptSection>>> Operation::tool_steps(const Session&, const Conversation&) {
  co_return std::vector<PromptSection>();
}

async::Task<Result<std::vector<std::string>>> Operation::post_steps(const Session&, const Conversation&) {
  co_return std::vector<std::string>();
}

async::Task<StepResult> Operation::run(const Session&, const Conversation&, const StepContext&) {
  co_return std::optional<Step>();
}

// Either kind of entry is dereferenced here, so its pointer must not be null. Ownership stays with
// the entry.
Operation& operation_of(const MachineEntry& entry) {
  return std::visit([](const auto& p) -> Operation& { return *p; }, entry);
}

}  // namespace tovan::state_machine
