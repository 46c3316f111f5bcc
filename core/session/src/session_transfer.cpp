// Copying, exporting and importing sessions: sequences of the store's own operations
// (create, one update, one conversation replacement), each its own transaction.

#include "tovan/session/session_storage.hpp"

#include "tovan/session/session_record.hpp"
#include "tovan/session/session_update.hpp"

namespace tovan::session {

namespace {

Error json_error(const json::Error& e) { return Error{ErrorKind::json, e.text(), 0}; }

}  // namespace

// The copy gets its own id from create_session, then the remaining fields in one update, then the
// messages. These steps commit separately, so an error after the first returns while the new
// session stays stored.
Result<Session> SessionStorage::copy_session(std::string_view source_id, std::string new_name) {
  auto source = get_session(source_id, true);
  if (!source) return std::unexpected(std::move(source.error()));
  auto created = create_session(source->working_dir, std::move(new_name), source->session_type, source->tovan_mode);
  if (!created) return std::unexpected(std::move(created.error()));

  // Working folder, name and type were already given to create_session. Usage and cost are not set
  // here, so the source's totals are not carried over.
  SessionUpdate update;
  update.session_id = created->id;
  update.extension_data = source->extension_data;
  update.schedule_id = source->schedule_id;
  update.recipe = source->recipe;
  update.user_recipe_values = source->user_recipe_values;
  update.tovan_mode = source->tovan_mode;
  if (source->provider_name) update.provider_name = source->provider_name;
  if (source->model_config) update.model_config = source->model_config;
  if (source->project_id) update.project_id = source->project_id;
  if (auto applied = apply_update(update); !applied) return std::unexpected(std::move(applied.error()));

  if (source->conversation) {
    if (auto replaced = replace_conversation(created->id, *source->conversation); !replaced) {
      return std::unexpected(std::move(replaced.error()));
    }
  }
  // Read again because `created` still shows the session as it was before the update and the
  // messages.
  return get_session(created->id, true);
}

Result<std::string> SessionStorage::export_session(std::string_view session_id) {
  auto session = get_session(session_id, true);
  if (!session) return std::unexpected(std::move(session.error()));
  return session_to_pretty_json(*session);
}

// Text that is not a JSON object, such as "[1]", goes through unchanged and is left to
// session_from_json_text to judge. An object is written out anew after nest_legacy_usage has
// worked on it.
std::string convert_to_native(std::string_view text) {
  // The program's own export: the current record form. Anything else is read as it is.
  auto value = json::parse(text);
  if (!value || !value->is_object()) {
    return std::string(text);
  }
  nest_legacy_usage(*value);
  return json::write(*value);
}

// The import becomes a new session: the id in the text is not used, and a `type` given by the
// caller wins over the one in the text. As in copy_session, each step commits separately.
Result<Session> SessionStorage::import_session(std::string_view text, std::optional<SessionType> type) {
  auto native = convert_to_native(text);
  auto read = session_from_json_text(native);
  if (!read) return std::unexpected(json_error(read.error()));
  const Session& in = *read;

  auto created = create_session(in.working_dir, in.name, type.value_or(in.session_type), in.tovan_mode);
  if (!created) return std::unexpected(std::move(created.error()));

  // Unlike copy_session this carries usage and cost over, but not the provider, model or project.
  SessionUpdate update;
  update.session_id = created->id;
  update.extension_data = in.extension_data;
  update.accumulated_cost = in.accumulated_cost;
  update.usage = in.usage;
  update.accumulated_usage = in.accumulated_usage;
  update.schedule_id = in.schedule_id;
  update.recipe = in.recipe;
  update.user_recipe_values = in.user_recipe_values;
  // Only a name the user chose is written again, trimmed and with its flag: "  Plan " becomes
  // "Plan". If nothing is left after trimming, both fields stay unset and the name given to
  // create_session stands.
  if (in.user_set_name) {
    if (auto trimmed = trim_unicode_whitespace(in.name); !trimmed.empty()) {
      update.name = std::move(trimmed);
      update.user_set_name = true;
    }
  }
  if (auto applied = apply_update(update); !applied) return std::unexpected(std::move(applied.error()));

  if (in.conversation) {
    if (auto replaced = replace_conversation(created->id, *in.conversation); !replaced) {
      return std::unexpected(std::move(replaced.error()));
    }
  }
  return get_session(created->id, true);
}

}  // namespace tovan::session
