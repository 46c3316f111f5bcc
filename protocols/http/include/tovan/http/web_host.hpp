#pragma once
// URL hosts as a browser's URL parser reads them, for the texts the program compares or
// names things by: "http://0x7f.1/" is 127.0.0.1, "http://[0:0::1]/" is [::1] and
// "http://Bücher.example/" is xn--bcher-kva.example.

#include <expected>
#include <string>
#include <string_view>

namespace tovan::http {

// http, https, ws, wss, ftp and file, in any letter case.
[[nodiscard]] bool is_special_scheme(std::string_view scheme);

// The host of a special-scheme URL, written as it stands in the URL (percent escapes
// included), in its serialised form: percent-decoded, UTS #46 to ASCII, an IPv4 address in
// any of its number forms as dotted decimal, an IPv6 address in brackets, compressed and
// lower-cased. Where the URL standard refuses the host, its reason: "invalid IPv6 address",
// "invalid IPv4 address", "invalid international domain name", "invalid domain character"
// or "empty host".
[[nodiscard]] std::expected<std::string, std::string> web_host(std::string_view encoded_host);

// Whether a URL's host, read as above, is the local machine's loopback: "localhost", an
// IPv4 address in 127.0.0.0/8 or the IPv6 address ::1.
[[nodiscard]] bool is_loopback_host(std::string_view encoded_host);

// A URL text prepared as the URL standard reads it, so that a strict parser takes what a
// browser takes: leading and trailing C0 controls and spaces dropped, tabs and line breaks
// removed; "\" read as "/" before the query in a special scheme; and bytes that may not
// stand raw in a URL (beyond ASCII, other controls, space, quotes, angle brackets,
// braces, "|", "^", "`", "\" and a "%" that starts no escape) percent-encoded.
[[nodiscard]] std::string web_url_text(std::string_view text);

// An absolute URL as a browser reads it, written so that a strict parser takes it: the
// text prepared as above and, for a special scheme, its host in the form of `web_host`.
// Where the URL standard refuses it, its reason: "relative URL without a base", "empty
// host", "invalid port number", one of `web_host`'s, or the parser's own for other faults.
[[nodiscard]] std::expected<std::string, std::string> web_url(std::string_view text);

}  // namespace tovan::http
