#include "Locale.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/msgfmt.h>
#include <unicode/numberformatter.h>
#include <unicode/numsys.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace tidora::server {

namespace {

// Indexed by Text, then Lang; built from web/Phrases.txt.
const char* const kPhrases[][kLangCount] = {
#include "Phrases.inc"
};
static_assert(sizeof(kPhrases) / sizeof(kPhrases[0]) == static_cast<size_t>(Text::Count),
              "one row per phrase");

// ICU's locale names and the documents' language tags.
const char* const kIcuNames[kLangCount] = {"ko", "en", "ja", "zh_Hans", "ru", "it", "fr", "ar"};
const char* const kTags[kLangCount] = {"ko", "en", "ja", "zh-Hans", "ru", "it", "fr", "ar"};
const char* const kCodes[kLangCount] = {"ko", "en", "ja", "zh", "ru", "it", "fr", "ar"};

const char* const kByteUnits[] = {"byte", "kilobyte", "megabyte", "gigabyte", "terabyte"};
constexpr size_t kByteUnitCount = sizeof(kByteUnits) / sizeof(kByteUnits[0]);

using icu::number::LocalizedNumberFormatter;

std::string Utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

LocalizedNumberFormatter FromSkeleton(const char* skeleton, const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  auto formatter = icu::number::NumberFormatter::forSkeleton(
                       icu::UnicodeString::fromUTF8(skeleton), status)
                       .locale(locale);
  if (U_FAILURE(status)) std::abort();  // the skeletons are fixed text
  return formatter;
}

std::unique_ptr<icu::DateFormat> UtcDates(const char* skeleton, const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString(skeleton), locale, status));
  if (U_FAILURE(status) || !format) std::abort();
  format->adoptTimeZone(icu::TimeZone::createTimeZone("Etc/UTC"));
  return format;
}

// One language's formatters on one thread: ICU's message and date formats
// may not be shared between threads while they format.
struct Formatters {
  explicit Formatters(Lang lang)
      : lang(lang),
        locale(kIcuNames[static_cast<size_t>(lang)]),
        count(FromSkeleton("group-auto", locale)),
        percentWhole(FromSkeleton("percent precision-integer", locale)),
        percentTenth(FromSkeleton("percent .0", locale)),
        day(UtcDates("yMMMd", locale)),
        time(UtcDates("yMMMdjmmz", locale)) {
    for (size_t u = 0; u < kByteUnitCount; ++u) {
      std::string unit = std::string("measure-unit/digital-") + kByteUnits[u] + " unit-width-short";
      bytesWhole.push_back(FromSkeleton((unit + " precision-integer").c_str(), locale));
      bytesTenth.push_back(FromSkeleton((unit + " .0").c_str(), locale));
    }
  }

  icu::MessageFormat& Message(Text text) {
    auto& slot = messages[static_cast<size_t>(text)];
    if (!slot) {
      UErrorCode status = U_ZERO_ERROR;
      slot = std::make_unique<icu::MessageFormat>(
          icu::UnicodeString::fromUTF8(
              kPhrases[static_cast<size_t>(text)][static_cast<size_t>(lang)]),
          locale, status);
      // The build refused every phrase ICU cannot read.
      if (U_FAILURE(status)) std::abort();
    }
    return *slot;
  }

  Lang lang;
  icu::Locale locale;
  LocalizedNumberFormatter count, percentWhole, percentTenth;
  std::vector<LocalizedNumberFormatter> bytesWhole, bytesTenth;
  std::unique_ptr<icu::DateFormat> day, time;
  std::array<std::unique_ptr<icu::MessageFormat>, static_cast<size_t>(Text::Count)> messages;
  std::array<std::unique_ptr<std::string>, static_cast<size_t>(Text::Count)> plain;
  std::string withDigits;
};

Formatters& For(Lang lang) {
  thread_local std::array<std::unique_ptr<Formatters>, kLangCount> cache;
  auto& slot = cache[static_cast<size_t>(lang)];
  if (!slot) slot = std::make_unique<Formatters>(lang);
  return *slot;
}

std::string Number(const LocalizedNumberFormatter& formatter, double value) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text = formatter.formatDouble(value, status).toString(status);
  return U_FAILURE(status) ? std::string() : Utf8(text);
}

std::string Trim(std::string_view text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string_view::npos) return "";
  size_t e = text.find_last_not_of(" \t");
  return std::string(text.substr(b, e - b + 1));
}

// A weight as HTTP writes it ("1", "0.8", "0.125"); -1 for anything else.
double Weight(const std::string& text) {
  if (text.empty() || text.size() > 5 || (text[0] != '0' && text[0] != '1')) return -1;
  if (text.size() > 1 && text[1] != '.') return -1;
  for (size_t i = 2; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
  double q = std::strtod(text.c_str(), nullptr);
  return q > 1 ? -1 : q;
}

}  // namespace

Lang PickLanguage(std::string_view header) {
  Lang best = Lang::En;
  double bestQ = 0;
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);

    size_t semi = item.find(';');
    std::string tag = Trim(item.substr(0, semi));
    double q = 1.0;
    while (semi != std::string_view::npos) {
      item.remove_prefix(semi + 1);
      semi = item.find(';');
      std::string param = Trim(item.substr(0, semi));
      if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=')
        q = Weight(Trim(std::string_view(param).substr(2)));
    }
    std::string primary;
    for (char c : tag.substr(0, tag.find_first_of("-_")))
      primary += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Ties go to the first named, as the browser lists its preference first.
    if (q <= bestQ) continue;
    for (size_t l = 0; l < kLangCount; ++l) {
      if (primary == kCodes[l]) {
        best = static_cast<Lang>(l);
        bestQ = q;
      }
    }
  }
  return best;
}

const char* LangTag(Lang lang) { return kTags[static_cast<size_t>(lang)]; }

bool RightToLeft(Lang lang) { return lang == Lang::Ar; }

const std::string& Say(Lang lang, Text text) {
  Formatters& f = For(lang);
  auto& slot = f.plain[static_cast<size_t>(text)];
  if (!slot) slot = std::make_unique<std::string>(Say(lang, text, {}));
  return *slot;
}

std::string Say(Lang lang, Text text, std::initializer_list<Arg> args) {
  std::vector<icu::UnicodeString> names;
  std::vector<icu::Formattable> values;
  names.reserve(args.size());
  values.reserve(args.size());
  for (const Arg& arg : args) {
    names.emplace_back(icu::UnicodeString::fromUTF8(arg.name));
    if (arg.isNumber)
      values.emplace_back(static_cast<int64_t>(arg.number));
    else
      values.emplace_back(icu::UnicodeString::fromUTF8(arg.text));
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out;
  For(lang).Message(text).format(names.data(), values.data(), static_cast<int32_t>(values.size()),
                                 out, status);
  return U_FAILURE(status) ? std::string() : Utf8(out);
}

std::string FormatCount(Lang lang, int64_t count) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text = For(lang).count.formatInt(count, status).toString(status);
  return U_FAILURE(status) ? std::to_string(count) : Utf8(text);
}

std::string FormatPercent(Lang lang, double part, double whole) {
  Formatters& f = For(lang);
  if (whole <= 0) return Number(f.percentWhole, 0);
  double percent = part / whole * 100;
  if (percent > 0 && percent < 0.1) return "<" + Number(f.percentTenth, 0.1);
  return Number(percent >= 10 || percent <= -10 ? f.percentWhole : f.percentTenth, percent);
}

std::string FormatBytes(Lang lang, int64_t bytes) {
  Formatters& f = For(lang);
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while ((value >= 1024 || value <= -1024) && unit + 1 < kByteUnitCount) {
    value /= 1024;
    ++unit;
  }
  bool whole = unit == 0 || value >= 100 || value <= -100;
  return Number(whole ? f.bytesWhole[unit] : f.bytesTenth[unit], value);
}

std::string FormatDay(Lang lang, int64_t day) {
  icu::UnicodeString text;
  For(lang).day->format(static_cast<UDate>(day) * 86400.0 * 1000.0, text);
  return Utf8(text);
}

std::string FormatTime(Lang lang, int64_t seconds) {
  icu::UnicodeString text;
  For(lang).time->format(static_cast<UDate>(seconds) * 1000.0, text);
  return Utf8(text);
}

std::string LocaleWithDigits(Lang lang) {
  Formatters& f = For(lang);
  if (f.withDigits.empty()) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberingSystem> digits(
        icu::NumberingSystem::createInstance(f.locale, status));
    f.withDigits = LangTag(lang);
    if (U_SUCCESS(status) && digits) f.withDigits += std::string("-u-nu-") + digits->getName();
  }
  return f.withDigits;
}

std::string IsoTime(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return "";
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace tidora::server
