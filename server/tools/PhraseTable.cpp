// Turns web/Phrases.txt into the table the pages are built with, and fails
// the build when a phrase is missing in a language, names a card or button
// the program's translation table lacks, does not parse as an ICU message,
// or names other arguments than its English original.
//
// Usage: PhraseTable PHRASES TRANSLATE OUT_TABLE OUT_NAMES OUT_JSON
#include <unicode/locid.h>
#include <unicode/messagepattern.h>
#include <unicode/msgfmt.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The order of Lang in web/Locale.h.
const char* const kLanguages[] = {"ko", "en", "ja", "zh", "ru", "it", "fr", "ar"};
constexpr size_t kLanguageCount = sizeof(kLanguages) / sizeof(kLanguages[0]);

int errors = 0;
void Fail(const std::string& where, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", where.c_str(), what.c_str());
  ++errors;
}

std::vector<std::string> Lines(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Fail(path, "cannot be read");
    return {};
  }
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (lines.empty() && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    lines.push_back(line);
  }
  return lines;
}

int LanguageIndex(const std::string& code) {
  for (size_t i = 0; i < kLanguageCount; ++i)
    if (code == kLanguages[i]) return static_cast<int>(i);
  return -1;
}

// The program's table: blocks of "xx=text" lines parted by blank lines; the
// first block whose Korean line is a text wins, as in the program.
std::map<std::string, std::map<std::string, std::string>> ReadGlossary(const char* path) {
  std::map<std::string, std::map<std::string, std::string>> glossary;
  std::map<std::string, std::string> block;
  auto close = [&] {
    auto ko = block.find("ko");
    if (ko != block.end() && !glossary.count(ko->second)) glossary[ko->second] = block;
    block.clear();
  };
  for (const auto& line : Lines(path)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      close();
      continue;
    }
    block.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  close();
  return glossary;
}

struct Phrase {
  std::string name;
  int line = 0;
  std::string texts[kLanguageCount];
  bool present[kLanguageCount] = {};
};

std::string Resolve(const std::string& text, const std::string& language, const std::string& where,
                    const std::map<std::string, std::map<std::string, std::string>>& glossary) {
  std::string out;
  size_t at = 0;
  for (;;) {
    size_t open = text.find("[[", at);
    if (open == std::string::npos) break;
    size_t close = text.find("]]", open);
    if (close == std::string::npos) {
      Fail(where, "unclosed [[");
      break;
    }
    out += text.substr(at, open - at);
    std::string word = text.substr(open + 2, close - open - 2);
    auto block = glossary.find(word);
    if (block == glossary.end()) {
      Fail(where, "the program's table has no \"" + word + "\"");
    } else {
      auto said = block->second.find(language);
      if (said == block->second.end())
        Fail(where, "the program's table has \"" + word + "\" without a " + language + " line");
      else
        out += said->second;
    }
    at = close + 2;
  }
  return out + text.substr(at);
}

std::string Utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The argument names a pattern uses, and its literal stretches (what a
// reader sees of it whatever the arguments are).
bool Study(const std::string& text, const std::string& where, std::set<std::string>& names,
           std::vector<std::string>& literals) {
  icu::UnicodeString pattern = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse{};
  icu::MessagePattern parsed(pattern, &parse, status);
  if (U_FAILURE(status)) {
    Fail(where, "not an ICU message (offset " + std::to_string(parse.offset) + "): " + text);
    return false;
  }
  std::string literal;
  auto flush = [&] {
    size_t b = literal.find_first_not_of(" ,.:;()");
    size_t e = literal.find_last_not_of(" ,.:;()");
    if (b != std::string::npos) literals.push_back(literal.substr(b, e - b + 1));
    literal.clear();
  };
  int count = parsed.countParts();
  for (int i = 0; i < count; ++i) {
    const icu::MessagePattern::Part& part = parsed.getPart(i);
    UMessagePatternPartType type = part.getType();
    if (type == UMSGPAT_PART_TYPE_ARG_NAME)
      names.insert(Utf8(parsed.getSubstring(part)));
    bool textFollows = type == UMSGPAT_PART_TYPE_MSG_START || type == UMSGPAT_PART_TYPE_ARG_LIMIT ||
                       type == UMSGPAT_PART_TYPE_REPLACE_NUMBER ||
                       type == UMSGPAT_PART_TYPE_SKIP_SYNTAX ||
                       type == UMSGPAT_PART_TYPE_INSERT_CHAR;
    if (type == UMSGPAT_PART_TYPE_ARG_START || type == UMSGPAT_PART_TYPE_REPLACE_NUMBER ||
        type == UMSGPAT_PART_TYPE_MSG_LIMIT)
      flush();
    if (textFollows && i + 1 < count) {
      int from = part.getLimit(), to = parsed.getPart(i + 1).getIndex();
      literal += Utf8(pattern.tempSubString(from, to - from));
    }
  }
  flush();
  return true;
}

std::string CString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '?') {
      out += "\\?";  // no trigraphs
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: PhraseTable PHRASES TRANSLATE OUT_TABLE OUT_NAMES OUT_JSON\n");
    return 2;
  }
  const std::string source = argv[1];
  auto glossary = ReadGlossary(argv[2]);

  std::vector<Phrase> phrases;
  std::set<std::string> seen;
  int number = 0;
  for (const auto& line : Lines(argv[1])) {
    ++number;
    std::string where = source + ":" + std::to_string(number);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      Phrase phrase;
      phrase.name = line.substr(1, line.size() - 2);
      phrase.line = number;
      if (!seen.insert(phrase.name).second) Fail(where, "phrase " + phrase.name + " twice");
      phrases.push_back(phrase);
      continue;
    }
    size_t eq = line.find('=');
    int language = eq == std::string::npos ? -1 : LanguageIndex(line.substr(0, eq));
    if (phrases.empty() || language < 0) {
      Fail(where, "neither a [Name] nor a line of a known language: " + line);
      continue;
    }
    Phrase& phrase = phrases.back();
    if (phrase.present[language]) Fail(where, "second " + line.substr(0, eq) + " line");
    phrase.present[language] = true;
    phrase.texts[language] = Resolve(line.substr(eq + 1), kLanguages[language], where, glossary);
  }

  std::ostringstream table, names, json;
  json << "{";
  const int english = LanguageIndex("en");
  for (size_t p = 0; p < phrases.size(); ++p) {
    Phrase& phrase = phrases[p];
    std::string where = source + ":" + std::to_string(phrase.line) + " [" + phrase.name + "]";
    std::set<std::string> englishNames;
    std::vector<std::string> englishLiterals;
    // Without a readable English text there is nothing to hold the others to.
    const bool englishOk = phrase.present[english] &&
                           Study(phrase.texts[english], where + " en", englishNames,
                                 englishLiterals);
    names << phrase.name << ",\n";
    table << "{";
    json << (p ? ",\n" : "\n") << JsonString(phrase.name) << ":{";
    for (size_t l = 0; l < kLanguageCount; ++l) {
      std::string at = where + " " + kLanguages[l];
      if (!phrase.present[l]) Fail(at, "missing");
      std::set<std::string> argNames;
      std::vector<std::string> literals;
      bool ok;
      if (static_cast<int>(l) == english) {
        ok = englishOk;
        argNames = englishNames;
        literals = englishLiterals;
      } else {
        ok = phrase.present[l] && Study(phrase.texts[l], at, argNames, literals);
      }
      if (ok) {
        if (englishOk && argNames != englishNames)
          Fail(at, "arguments differ from the English text's");
        UErrorCode status = U_ZERO_ERROR;
        icu::MessageFormat format(icu::UnicodeString::fromUTF8(phrase.texts[l]),
                                  icu::Locale(kLanguages[l]), status);
        if (U_FAILURE(status)) Fail(at, std::string("ICU refuses it: ") + u_errorName(status));
      }
      table << CString(phrase.texts[l]) << (l + 1 < kLanguageCount ? ", " : "");
      json << (l ? "," : "") << JsonString(kLanguages[l]) << ":[";
      for (size_t i = 0; i < literals.size(); ++i) json << (i ? "," : "") << JsonString(literals[i]);
      json << "]";
    }
    table << "},\n";
    json << "}";
  }
  json << "\n}\n";
  if (errors) {
    std::fprintf(stderr, "%d fault(s) in the phrase table\n", errors);
    return 1;
  }
  std::ofstream(argv[3], std::ios::binary) << table.str();
  std::ofstream(argv[4], std::ios::binary) << names.str();
  std::ofstream(argv[5], std::ios::binary) << json.str();
  return 0;
}
