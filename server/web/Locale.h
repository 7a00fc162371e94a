#pragma once
// The pages' languages: which one a browser asks for, the phrases of each
// (web/Phrases.txt, checked and turned into a table at build time), and
// numbers, shares, sizes and dates written by each language's own rules
// through ICU. The ICU formatters are made once per language and thread and
// kept, since making one costs far more than a page.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tidora::server {

// The program's languages, in the order of the phrase table's columns.
enum class Lang { Ko, En, Ja, Zh, Ru, It, Fr, Ar, Count };
constexpr size_t kLangCount = static_cast<size_t>(Lang::Count);

// The language the browser prefers among ours, by Accept-Language with its
// q-values; a region or script variant (zh-TW, fr-CA, ar-EG) counts for its
// language; English when none is offered.
Lang PickLanguage(std::string_view acceptLanguage);

// The document's language tag ("ko", "zh-Hans", "ar").
const char* LangTag(Lang lang);
bool RightToLeft(Lang lang);

enum class Text {
#include "PhraseNames.inc"
  Count,
};

// A phrase without arguments.
const std::string& Say(Lang lang, Text text);

// A phrase's argument: a number (for plurals and "#") or a text already
// written for the reader.
struct Arg {
  Arg(const char* name, int64_t number) : name(name), number(number), isNumber(true) {}
  Arg(const char* name, std::string text) : name(name), text(std::move(text)) {}
  const char* name;
  int64_t number = 0;
  std::string text;
  bool isNumber = false;
};
std::string Say(Lang lang, Text text, std::initializer_list<Arg> args);

// "12,345" / "12 345" / "١٢٬٣٤٥".
std::string FormatCount(Lang lang, int64_t count);
// part of whole as a percentage: whole numbers from 10 up, one decimal
// below, "<0.1%" for a share too small to show; 0 when whole is not positive.
std::string FormatPercent(Lang lang, double part, double whole);
// "1.5 GB", "512 MB", "0 B" (units of 1024) in the language's unit names.
std::string FormatBytes(Lang lang, int64_t bytes);
// A whole UTC day since 1970, as a date.
std::string FormatDay(Lang lang, int64_t day);
// A moment as the date and time in UTC, with the zone named.
std::string FormatTime(Lang lang, int64_t secondsSince1970);
// The language with the digits its numbers are written in, for a browser's
// own date formats ("ar-u-nu-arab"), so that a localised time matches.
std::string LocaleWithDigits(Lang lang);
// "2024-05-01T12:51:30Z", for a <time datetime>.
std::string IsoTime(int64_t secondsSince1970);

}  // namespace tidora::server
