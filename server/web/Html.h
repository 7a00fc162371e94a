#pragma once
// Building blocks of the service's pages: escaping, shortening, the page
// frame, times a script may localise, and the script itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "Locale.h"

namespace tidora::server {

// Text made safe for element content and quoted attribute values. Control
// characters other than tab and line breaks become U+FFFD.
std::string Escape(std::string_view text);

// At most maxChars characters of UTF-8 text, cut at a character's edge and
// ended with "…" when cut; a byte that starts no character counts as one.
std::string Shorten(std::string_view text, size_t maxChars);

// One path segment of an address, percent-encoded but for unreserved bytes.
std::string EncodeSegment(std::string_view text);

// A moment as <time>: UTC in the reader's language, which the page's script
// turns into the reader's own time zone.
std::string TimeElement(Lang lang, int64_t secondsSince1970);

// The address of the script that localises times, and its text.
constexpr const char* kLocalTimePath = "/local-time.js";
std::string_view LocalTimeScript();

// The frame around a page's body: doctype, language and direction,
// viewport, style, the time script.
std::string PageStart(Lang lang, std::string_view title);
std::string PageEnd();

}  // namespace tidora::server
