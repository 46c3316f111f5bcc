#pragma once
// The texts of provider failures that the user reads: the report of a failure inside the
// conversation, and the texts made from failures of the HTTP client. The provider error
// type itself belongs to the provider framework, which builds on these.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovan/conversation/message.hpp"

namespace tovan::conversation {

// What the conversation report needs to know of a provider error's variant.
enum class ProviderErrorClass { Authentication, ContextLengthExceeded, NetworkError, CreditsExhausted, Other };

// The assistant message reporting a failure that ends a turn without an answer: one Error
// item with `text`, shown to the user and never sent to the model. A run whose answer
// holds one ends as failed.
Message failure_message(ErrorContentKind kind, std::string text);

// The assistant message reporting a provider error, given the error's text form (a
// failure message with the text the user reads of that error).
Message provider_error_message(ProviderErrorClass error_class, std::string_view error_text);

// `text` ending its sentence: with a full stop added unless it ends in one, or in "!" or
// "?", already. Failure texts are written into sentences of their own this way.
std::string with_full_stop(std::string_view text);

// The failure one item of an answer reports, which ends a run without a terminal in
// failure: an error item, or the notice that the provider's credits ran out.
std::optional<std::string_view> reported_failure(const MessageContent& item);

// Texts of a failed HTTP request, by what the client reports (first that applies: a
// time-out, a connection never made, a failure to send, anything else).
std::string request_timed_out_text();
// "Could not connect to <host>[:<port>] — ..." ; no host gives "the provider".
std::string could_not_connect_text(std::optional<std::string_view> host, std::optional<std::uint16_t> explicit_port);
std::string send_failed_text();

enum class RequestErrorClass { Builder, Request, Redirect, Status, Body, Decode, Other };
// "<class text>" or "<class text> (status: 404 Not Found, url: https://host/path)"; the
// status only for the status class, the URL without user, password, query and fragment.
std::string request_failed_text(RequestErrorClass error_class, std::optional<std::uint16_t> status,
                                std::optional<std::string_view> url);
// The standard reason phrase of an HTTP status, or "<unknown status code>".
std::string_view status_reason(std::uint16_t status);
// The URL without its user name, password, query and fragment.
std::string url_without_secrets(std::string_view url);

// "serialize error: <message>[ at line L column C]" for a JSON error.
std::string json_execution_error_text(std::string_view message, std::optional<std::pair<std::uint32_t, std::uint32_t>> position);

}  // namespace tovan::conversation
