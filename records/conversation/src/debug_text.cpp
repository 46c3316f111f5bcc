/*
 * Renders messages and their parts as readable text on behalf of the debug_text overloads at the
 * end. Each of them calls render, which lets a Printer append to one string. The print overloads
 * call one another recursively: a struct writes its fields through field, and field picks the
 * print overload for the type of the value. Nested structs get a Printer of their own on the same
 * string, so the comma state of the outer one is not disturbed.
 */
#include "tovan/conversation/debug_text.hpp"

#include <fmt/format.h>

#include "tovan/json/writer.hpp"

namespace tovan::conversation {
namespace {

// Builds "Name { a: 1, b: None }" one field at a time.
class Printer {
public:
  // Keeps a reference, so the string must outlive the Printer.
  explicit Printer(std::string& out) : out_(out) {}

  Printer& open(std::string_view name) {
    out_ += name;
    out_ += " {";
    first_ = true;
    return *this;
  }
  // The first field after open is preceded by a space and later ones by a comma, which depends on
  // first_. Fields appear in the order of the calls.
  template <class T>
  Printer& field(std::string_view name, const T& value) {
    out_ += first_ ? " " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    print(value);
    return *this;
  }
  // A struct without fields comes out as "Name {}", one with fields gets a space before the brace.
  void close() { out_ += first_ ? "}" : " }"; }

  // Quotes the text and escapes quotes, backslashes, newlines, carriage returns and tabs. Other
  // bytes, including UTF-8 sequences and remaining control characters, are copied as they are.
  void print(const std::string& s) {
    out_ += '"';
    for (char c : s) {
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default: out_ += c;
      }
    }
    out_ += '"';
  }
  // A string literal passed to print would end up here, because the conversion from pointer to
  // bool ranks above the one to std::string. Wrap literals in std::string first.
  void print(bool b) { out_ += b ? "true" : "false"; }
  // The integer overloads cover the widths in use. Another type such as std::uint32_t would match
  // several of them equally well and fail to compile.
  void print(std::int32_t n) { out_ += std::to_string(n); }
  void print(std::int64_t n) { out_ += std::to_string(n); }
  void print(std::uint64_t n) { out_ += std::to_string(n); }
  void print(double d) { out_ += fmt::format("{}", d); }
  // Separate from double so that the shortest digits for a float are chosen: 0.1f prints as 0.1,
  // while widened to double it would print as 0.10000000149011612.
  void print(float f) { out_ += fmt::format("{}", f); }
  // JSON is inserted as compact text without quotes around it.
  void print(const Json& j) { out_ += compact_json(j); }
  void print(Role r) { out_ += r == Role::User ? "User" : "Assistant"; }
  void print(CostSource c) { out_ += c == CostSource::ProviderReported ? "ProviderReported" : "Estimated"; }
  void print(IconTheme t) { out_ += t == IconTheme::Light ? "Light" : "Dark"; }
  void print(Permission p) {
    // Indexed by the numeric value of the enumerator, so the names must follow the order of the
    // enum and a new enumerator needs its entry here. The same holds for the tables below.
    static const char* names[] = {"AlwaysAllow", "AllowOnce", "Cancel", "DenyOnce", "AlwaysDeny"};
    out_ += names[static_cast<int>(p)];
  }
  void print(ElicitationAction a) {
    static const char* names[] = {"Accept", "Decline", "Cancel"};
    out_ += names[static_cast<int>(a)];
  }
  void print(SystemNotificationType t) {
    static const char* names[] = {"ThinkingMessage", "ProgressMessage", "InlineMessage", "CreditsExhausted"};
    out_ += names[static_cast<int>(t)];
  }
  void print(ErrorContentKind k) {
    static const char* names[] = {"Authentication", "ContextLengthExceeded", "CreditsExhausted", "Other"};
    out_ += names[static_cast<int>(k)];
  }
  // Writes None or wraps the value, so an optional text "a" appears as Some("a") and stays
  // distinct from a plain one. The inner value goes through print again, which also covers
  // optionals of structs and lists.
  template <class T>
  void print(const std::optional<T>& v) {
    if (!v) {
      out_ += "None";
      return;
    }
    out_ += "Some(";
    print(*v);
    out_ += ')';
  }
  template <class T>
  void print(const std::vector<T>& list) {
    out_ += '[';
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) {
        out_ += ", ";
      }
      print(list[i]);
    }
    out_ += ']';
  }
  // Entries come out in key order, as std::map keeps them, so equal maps give equal text. Keys are
  // quoted and escaped like other strings.
  template <class V>
  void print(const std::map<std::string, V>& map) {
    out_ += '{';
    bool first = true;
    for (const auto& [k, v] : map) {
      out_ += first ? "" : ", ";
      first = false;
      print(k);
      out_ += ": ";
      print(v);
    }
    out_ += '}';
  }
  // Shows the value on success and the error otherwise, each in its own wrapper, so both outcomes
  // can be told apart in the text.
  template <class T>
  void print(const ToolResult<T>& r) {
    if (r) {
      out_ += "Ok(";
      print(*r);
    } else {
      out_ += "Err(";
      print(r.error());
    }
    out_ += ')';
  }

  void print(const Annotations& a) {
    // The temporary Printer starts with first_ set and lives until the end of the full expression,
    // which keeps the references returned by open and field valid through close. The struct
    // printers below rely on the same pattern.
    Printer(out_).open("Annotations").field("audience", a.audience).field("priority", a.priority).field("last_modified", a.last_modified).close();
  }
  void print(const TextContent& c) {
    Printer(out_).open("TextContent").field("text", c.text).field("meta", c.meta).field("annotations", c.annotations).close();
  }
  // Image and audio contents have the same four fields and differ only in the name. The data is
  // written in full, without shortening.
  template <class T>
  void media(std::string_view name, const T& c) {
    Printer(out_).open(name).field("data", c.data).field("mime_type", c.mime_type).field("meta", c.meta).field("annotations", c.annotations).close();
  }
  void print(const ImageContent& c) { media("ImageContent", c); }
  void print(const AudioContent& c) { media("AudioContent", c); }
  void print(const TextResourceContents& r) {
    Printer(out_).open("TextResourceContents").field("uri", r.uri).field("mime_type", r.mime_type).field("text", r.text).field("meta", r.meta).close();
  }
  void print(const BlobResourceContents& r) {
    Printer(out_).open("BlobResourceContents").field("uri", r.uri).field("mime_type", r.mime_type).field("blob", r.blob).field("meta", r.meta).close();
  }
  // No name of the alternative is added here, since the struct name that follows already tells
  // text from blob.
  void print(const ResourceContents& r) {
    std::visit([this](const auto& v) { print(v); }, r);
  }
  void print(const EmbeddedResource& e) {
    Printer(out_).open("EmbeddedResource").field("resource", e.resource).field("meta", e.meta).field("annotations", e.annotations).close();
  }
  void print(const Icon& i) {
    Printer(out_).open("Icon").field("src", i.src).field("mime_type", i.mime_type).field("sizes", i.sizes).field("theme", i.theme).close();
  }
  void print(const ResourceLink& l) {
    Printer(out_)
        .open("ResourceLink")
        .field("uri", l.uri).field("name", l.name).field("title", l.title).field("description", l.description)
        .field("mime_type", l.mime_type).field("size", l.size).field("icons", l.icons).field("meta", l.meta)
        .field("annotations", l.annotations)
        .close();
  }
  void print(const McpContent& c) {
    // Indexed by the position in the variant, so the order must match its alternatives. The name
    // wraps the struct: Text(TextContent { text: "hi", meta: None, annotations: None }).
    static const char* names[] = {"Text", "Image", "Audio", "Resource", "ResourceLink"};
    out_ += names[c.index()];
    out_ += '(';
    std::visit([this](const auto& v) { print(v); }, c);
    out_ += ')';
  }
  void print(const CallToolRequestParams& p) {
    Printer(out_).open("CallToolRequestParams").field("meta", p.meta).field("name", p.name).field("arguments", p.arguments).field("input_responses", p.input_responses).field("request_state", p.request_state).close();
  }
  void print(const CallToolResult& r) {
    Printer(out_).open("CallToolResult").field("result_type", r.result_type).field("content", r.content).field("structured_content", r.structured_content).field("is_error", r.is_error).field("meta", r.meta).close();
  }
  void print(const ErrorData& e) {
    Printer(out_).open("ErrorData").field("code", e.code).field("message", e.message).field("data", e.data).close();
  }
  void print(const ActionRequiredData& d) {
    std::visit(
        [this](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, ToolConfirmation>) {
            Printer(out_).open("ToolConfirmation").field("id", v.id).field("tool_name", v.tool_name).field("arguments", v.arguments).field("prompt", v.prompt).close();
          } else if constexpr (std::is_same_v<T, Elicitation>) {
            Printer(out_).open("Elicitation").field("id", v.id).field("message", v.message).field("requested_schema", v.requested_schema).close();
          } else if constexpr (std::is_same_v<T, ElicitationResponse>) {
            Printer(out_).open("ElicitationResponse").field("id", v.id).field("user_data", v.user_data).field("action", v.action).close();
          } else {
            // This branch takes whatever alternative is not named above. A new one would land here
            // and compile only if it has an id and a permission, so give it a branch of its own.
            Printer(out_).open("ToolConfirmationResponse").field("id", v.id).field("permission", v.permission).close();
          }
        },
        d);
  }
  void print(const MessageContent& item) {
    // Must list the names in the order of the variant's alternatives. The outer name may differ
    // from the struct name inside, as in Thinking(ThinkingContentBlock { ... }).
    static const char* names[] = {"Text",         "Image",          "Document", "ToolRequest",
                                  "ToolResponse", "ToolConfirmationRequest",    "ActionRequired",
                                  "Thinking",     "RedactedThinking", "SystemNotification", "Error"};
    out_ += names[item.index()];
    out_ += '(';
    std::visit(
        [this](const auto& c) {
          using T = std::decay_t<decltype(c)>;
          // Only these two kinds have a print overload of their own. The other structs are written
          // out in place, because print(c) on them could convert c back into a MessageContent and
          // call this function again without end.
          if constexpr (std::is_same_v<T, TextContent> || std::is_same_v<T, ImageContent>) {
            print(c);
          } else if constexpr (std::is_same_v<T, DocumentContent>) {
            Printer(out_).open("DocumentContent").field("data", c.data).field("mime_type", c.mime_type).field("name", c.name).close();
          } else if constexpr (std::is_same_v<T, ToolRequest>) {
            Printer(out_).open("ToolRequest").field("id", c.id).field("tool_call", c.tool_call).field("metadata", c.metadata).field("tool_meta", c.tool_meta).close();
          } else if constexpr (std::is_same_v<T, ToolResponse>) {
            Printer(out_).open("ToolResponse").field("id", c.id).field("tool_result", c.tool_result).field("metadata", c.metadata).close();
          } else if constexpr (std::is_same_v<T, ToolConfirmationRequest>) {
            Printer(out_).open("ToolConfirmationRequest").field("id", c.id).field("tool_name", c.tool_name).field("arguments", c.arguments).field("prompt", c.prompt).close();
          } else if constexpr (std::is_same_v<T, ActionRequired>) {
            Printer(out_).open("ActionRequired").field("data", c.data).close();
          } else if constexpr (std::is_same_v<T, ThinkingContent>) {
            Printer(out_).open("ThinkingContentBlock").field("thinking", c.thinking).field("signature", c.signature).close();
          } else if constexpr (std::is_same_v<T, RedactedThinkingContent>) {
            Printer(out_).open("RedactedThinkingContentBlock").field("data", c.data).close();
          } else if constexpr (std::is_same_v<T, SystemNotificationContent>) {
            Printer(out_).open("SystemNotificationContent").field("notification_type", c.notification_type).field("msg", c.msg).field("data", c.data).close();
          } else {
            // Takes the one kind left over. A new alternative needs its own branch above as well
            // as an entry in names.
            Printer(out_).open("ErrorContent").field("kind", c.kind).field("message", c.message).close();
          }
        },
        item);
    out_ += ')';
  }
  void print(const InferenceMetadata& i) {
    Printer(out_).open("InferenceMetadata").field("provider", i.provider).field("requested_model", i.requested_model).field("resolved_model", i.resolved_model).field("provider_session_id", i.provider_session_id).close();
  }
  void print(const MessageUsage& u) {
    Printer(out_)
        .open("MessageUsage")
        .field("input_tokens", u.input_tokens).field("output_tokens", u.output_tokens).field("total_tokens", u.total_tokens)
        .field("cache_read_tokens", u.cache_read_tokens).field("cache_write_tokens", u.cache_write_tokens)
        .field("cost", u.cost).field("cost_source", u.cost_source).field("elapsed_ms", u.elapsed_ms)
        .field("time_to_first_token_ms", u.time_to_first_token_ms).field("is_compaction", u.is_compaction)
        .close();
  }
  // Fields are listed by hand here as in the other structs, so a field added to the metadata stays
  // out of the text until it is named here.
  void print(const MessageMetadata& m) {
    Printer(out_)
        .open("MessageMetadata")
        .field("user_visible", m.user_visible).field("agent_visible", m.agent_visible).field("inference", m.inference)
        .field("output_token_limit_reached", m.output_token_limit_reached).field("steer", m.steer)
        .field("turn_context", m.turn_context).field("usage", m.usage).field("operations", m.operations)
        .close();
  }
  // Reaches the whole tree below a message: content goes through the vector overload to each
  // MessageContent, and metadata brings in inference and usage.
  void print(const Message& m) {
    Printer(out_).open("Message").field("id", m.id).field("role", m.role).field("created", m.created).field("content", m.content).field("metadata", m.metadata).close();
  }

private:
  std::string& out_;
  // Concerns only the struct this Printer has opened; lists and maps track their separators on
  // their own.
  bool first_ = true;
};

// The value is printed without open, so the text starts with whatever the matching print overload
// writes first.
template <class T>
std::string render(const T& value) {
  std::string out;
  Printer(out).print(value);
  return out;
}

}  // namespace

// These overloads are the way in from outside, as Printer and render are local to this unit. An
// item passed as MessageContent or McpContent is shown with the name of its alternative around it.
std::string debug_text(const Message& message) { return render(message); }
std::string debug_text(const MessageContent& item) { return render(item); }
std::string debug_text(const MessageMetadata& metadata) { return render(metadata); }
std::string debug_text(const MessageUsage& usage) { return render(usage); }
std::string debug_text(const InferenceMetadata& inference) { return render(inference); }
std::string debug_text(const ActionRequiredData& data) { return render(data); }
std::string debug_text(const McpContent& item) { return render(item); }

}  // namespace tovan::conversation
