#include "Report.h"

#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tidora::server {

namespace {

constexpr int kMaxDepth = 2;  // an array of flat objects

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the four hex digits of a \u escape starting at text[at] (the backslash).
int EscapedUnit(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int v = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    int h = HexValue(text[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The rules of the pass that once ran over every body before a JSON parser
// saw it. It rejects nesting deeper than a report has and replaces unpaired
// UTF-16 surrogates with U+FFFD: the program escapes file names unit by unit,
// and Windows allows a file name that is not valid UTF-16, which must not cost
// the whole report. An escaped NUL goes the same way: no Windows name holds
// one, and a database text column (or a C string on its way there) would cut
// the value short at it. ReportReader now makes the replacements as it
// decodes; this pass runs only on a body it refused, or one it read to a NUL,
// because its depth count over the whole text decides which reason is given.
bool Prepare(std::string_view body, std::string& out, std::string& error) {
  out.clear();
  out.reserve(body.size());
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (inString) {
      if (c == '"') {
        inString = false;
      } else if (c == '\\' && i + 1 < body.size()) {
        int unit = EscapedUnit(body, i);
        if (unit == 0) {
          out.append("\\uFFFD");
          i += 5;
          continue;
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
          int next = EscapedUnit(body, i + 6);
          if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            out.append(body.substr(i, 12));
            i += 11;
          } else {
            out.append("\\uFFFD");
            i += 5;
          }
          continue;
        }
        out += c;
        out += body[++i];
        continue;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) {
        error = "too deeply nested";
        return false;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
    out += c;
  }
  return true;
}

bool ParseCount(const std::string& text, int64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// The program writes its five source names in capitals, exactly.
bool IsSourceName(const std::string& from) {
  for (char c : from)
    if (c < 'A' || c > 'Z') return false;
  return IsEntrySource(LowerAscii(from));
}

// The members a record may carry, in the order nlohmann's std::map kept them:
// when more than one value is wrong, the first in this order is the one named.
enum Member {
  kCate, kDisplayname, kEnabled, kFile, kFrom, kItem, kNew, kOld, kPublisher, kState, kTot,
  kMembers
};
constexpr std::string_view kMemberNames[kMembers] = {
    "cate", "displayname", "enabled", "file", "from", "item",
    "new",  "old",         "publisher", "state", "tot"};

constexpr unsigned Bit(Member m) { return 1u << m; }

// Runs for every key of every record, so it looks at the length first.
int MemberOf(std::string_view key) {
  auto is = [&](Member m) { return std::memcmp(key.data(), kMemberNames[m].data(), key.size()) == 0; };
  switch (key.size()) {
    case 3: return is(kNew) ? kNew : is(kOld) ? kOld : is(kTot) ? kTot : -1;
    case 4: return is(kCate) ? kCate : is(kFile) ? kFile : is(kFrom) ? kFrom : is(kItem) ? kItem : -1;
    case 5: return is(kState) ? kState : -1;
    case 7: return is(kEnabled) ? kEnabled : -1;
    case 9: return is(kPublisher) ? kPublisher : -1;
    case 11: return is(kDisplayname) ? kDisplayname : -1;
    default: return -1;
  }
}

unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

// Bytes that stand for themselves: inside a JSON string being read, in a
// string being written with every code point from DEL up escaped, and in one
// written as UTF-8 (bytes from 0x80 up are checked there as sequences).
struct PlainBytes {
  bool read[256] = {};
  bool write[256] = {};
  bool writeUtf8[256] = {};
  constexpr PlainBytes() {
    for (int c = 0x20; c < 0x80; ++c) read[c] = write[c] = writeUtf8[c] = c != '"' && c != '\\';
    write[0x7F] = false;
  }
};
constexpr PlainBytes kPlain;

// Length of the well-formed UTF-8 sequence at p (RFC 3629: no overlong forms,
// no surrogates, nothing above U+10FFFF), or 0. The JSON lexer refuses a string
// holding anything else and the writer cannot escape it.
size_t Utf8Length(const char* p, const char* end) {
  auto trail = [&](ptrdiff_t i, unsigned lo, unsigned hi) {
    return end - p > i && Byte(p[i]) >= lo && Byte(p[i]) <= hi;
  };
  unsigned c = Byte(*p);
  if (c >= 0xC2 && c <= 0xDF) return trail(1, 0x80, 0xBF) ? 2 : 0;
  if (c == 0xE0) return trail(1, 0xA0, 0xBF) && trail(2, 0x80, 0xBF) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
    return trail(1, 0x80, 0xBF) && trail(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xED) return trail(1, 0x80, 0x9F) && trail(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xF0) return trail(1, 0x90, 0xBF) && trail(2, 0x80, 0xBF) && trail(3, 0x80, 0xBF) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3)
    return trail(1, 0x80, 0xBF) && trail(2, 0x80, 0xBF) && trail(3, 0x80, 0xBF) ? 4 : 0;
  if (c == 0xF4) return trail(1, 0x80, 0x8F) && trail(2, 0x80, 0xBF) && trail(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    char b[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                 static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

// Reads a body straight into a UsageReport, accepting exactly the texts the
// JSON parser accepted after Prepare, with Prepare's replacements made while
// decoding. A text it cannot take (bad JSON, or nested too deeply) is left to
// Prepare and the caller to name, so those reasons come out as they always did.
// A record's fault is only noted: the JSON must still be read to its end,
// since bad JSON anywhere, or too many records, is the reason given instead.
class ReportReader {
 public:
  ReportReader(std::string_view body, const ReportLimits& limits)
      : p_(body.data()), end_(body.data() + body.size()), limits_(limits) {}

  UsageReport report;
  bool rootIsArray = false;
  size_t records = 0;
  std::string recordError;
  // The JSON parser took a NUL byte after the value for the end of the text
  // and ignored what followed; Prepare did not.
  bool endedAtNul = false;

  // False when the text is not JSON the parser would have taken, or is nested
  // deeper than a report.
  bool Read() {
    if (p_ != end_ && Byte(*p_) == 0xEF) {  // a UTF-8 byte order mark
      if (end_ - p_ < 3 || Byte(p_[1]) != 0xBB || Byte(p_[2]) != 0xBF) return false;
      p_ += 3;
    }
    SkipSpace();
    if (p_ == end_) return false;
    if (*p_ == '[') {
      rootIsArray = true;
      if (!ReadRecords()) return false;
    } else if (!SkipValue(1)) {
      return false;
    }
    SkipSpace();
    if (p_ != end_) {
      if (*p_ != '\0') return false;
      endedAtNul = true;
    }
    return true;
  }

 private:
  struct Slot {
    bool present = false;
    bool isString = false;
    std::string text;
  };

  const char* p_;
  const char* end_;
  const ReportLimits& limits_;
  std::string scratch_;  // the string just read, decoded; keeps its capacity
  Slot slots_[kMembers];
  bool otherKey_ = false;

  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool At(char c) const { return p_ != end_ && *p_ == c; }

  static int Hex4(const char* p) {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = HexValue(p[i]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  // After "\u": the escaped code point, with Prepare's rule that NUL and a
  // surrogate without its partner become U+FFFD.
  bool ReadEscapedUnit(std::string& out) {
    if (end_ - p_ < 4) return false;
    int unit = Hex4(p_);
    if (unit < 0) return false;
    p_ += 4;
    uint32_t cp = static_cast<uint32_t>(unit);
    if (unit == 0) {
      cp = 0xFFFD;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      int next = unit <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u' ? Hex4(p_ + 2) : -1;
      if (next >= 0xDC00 && next <= 0xDFFF) {
        cp = 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) +
             (static_cast<uint32_t>(next) - 0xDC00);
        p_ += 6;
      } else {
        cp = 0xFFFD;
      }
    }
    AppendUtf8(out, cp);
    return true;
  }

  // At the opening quote; decodes the string into out.
  bool ReadString(std::string& out) {
    out.clear();
    const char* run = ++p_;
    for (;;) {
      while (p_ != end_ && kPlain.read[Byte(*p_)]) ++p_;
      if (p_ == end_) return false;
      unsigned char c = Byte(*p_);
      if (c == '"') {
        out.append(run, p_ - run);
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        size_t n = Utf8Length(p_, end_);
        if (n == 0) return false;
        p_ += n;
        continue;
      }
      out.append(run, p_ - run);  // a backslash
      if (end_ - p_ < 2) return false;
      char escaped = p_[1];
      p_ += 2;
      switch (escaped) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          if (!ReadEscapedUnit(out)) return false;
          break;
        default: return false;
      }
      run = p_;
    }
  }

  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  // The JSON number grammar, and the parser's refusal of a number too large
  // for a double.
  bool SkipNumber() {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ != end_ && Digit(*p_)) ++p_;
    } else {
      return false;
    }
    const char* intEnd = p_;
    const char* fracEnd = p_;
    if (At('.')) {
      ++p_;
      if (p_ == end_ || !Digit(*p_)) return false;
      while (p_ != end_ && Digit(*p_)) ++p_;
      fracEnd = p_;
    }
    int64_t exponent = 0;
    if (At('e') || At('E')) {
      ++p_;
      bool negative = At('-');
      if (At('+') || At('-')) ++p_;
      if (p_ == end_ || !Digit(*p_)) return false;
      while (p_ != end_ && Digit(*p_)) {
        if (exponent < 1000000000000000) exponent = exponent * 10 + (*p_ - '0');
        ++p_;
      }
      if (negative) exponent = -exponent;
    }
    // The decimal exponent of the leading digit decides, except right at the
    // top of the range where the rounding does.
    const char* digits = *start == '-' ? start + 1 : start;
    int64_t lead;
    if (*digits != '0') {
      lead = (intEnd - digits) - 1;
    } else {
      const char* first = intEnd + 1;
      while (first < fracEnd && *first == '0') ++first;
      if (first >= fracEnd) return true;  // zero
      lead = -(first - intEnd);
    }
    int64_t magnitude = lead + exponent;
    if (magnitude < 308) return true;
    if (magnitude > 308) return false;
    double value;
    return std::from_chars(start, p_, value).ec == std::errc();
  }

  bool Literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  // A string (decoded into scratch_), number, true, false or null.
  bool ReadScalar(bool& isString) {
    isString = false;
    switch (*p_) {
      case '"': isString = true; return ReadString(scratch_);
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      default: return (*p_ == '-' || Digit(*p_)) && SkipNumber();
    }
  }

  // Any value, checked but not kept; level is the depth an array or object
  // here would have.
  bool SkipValue(int level) {
    if (p_ == end_) return false;
    char open = *p_;
    if (open != '[' && open != '{') {
      bool isString;
      return ReadScalar(isString);
    }
    if (level > kMaxDepth) return false;
    char close = open == '[' ? ']' : '}';
    ++p_;
    SkipSpace();
    if (At(close)) {
      ++p_;
      return true;
    }
    for (;;) {
      if (open == '{') {
        if (!At('"') || !ReadString(scratch_)) return false;
        SkipSpace();
        if (!At(':')) return false;
        ++p_;
        SkipSpace();
      }
      if (!SkipValue(level + 1)) return false;
      SkipSpace();
      if (At(',')) {
        ++p_;
        SkipSpace();
      } else if (At(close)) {
        ++p_;
        return true;
      } else {
        return false;
      }
    }
  }

  bool ReadRecords() {
    ++p_;
    SkipSpace();
    if (At(']')) {
      ++p_;
      return true;
    }
    for (;;) {
      if (p_ == end_) return false;
      bool wanted = recordError.empty() && records < limits_.maxRecords;
      if (wanted && *p_ == '{') {
        if (!ReadRecord()) return false;
      } else {
        if (wanted) Refuse("not an object");
        if (!SkipValue(2)) return false;
      }
      ++records;
      SkipSpace();
      if (At(',')) {
        ++p_;
        SkipSpace();
      } else if (At(']')) {
        ++p_;
        return true;
      } else {
        return false;
      }
    }
  }

  // At the record's "{". A later duplicate key replaces the earlier value,
  // as it did in the parsed tree.
  bool ReadRecord() {
    for (Slot& slot : slots_) slot.present = false;
    otherKey_ = false;
    ++p_;
    SkipSpace();
    if (At('}')) {
      ++p_;
      Judge();
      return true;
    }
    for (;;) {
      if (!At('"') || !ReadString(scratch_)) return false;
      int member = MemberOf(scratch_);
      SkipSpace();
      if (!At(':')) return false;
      ++p_;
      SkipSpace();
      if (p_ == end_ || *p_ == '[' || *p_ == '{') return false;  // a third level
      bool isString;
      if (!ReadScalar(isString)) return false;
      if (member < 0) {
        otherKey_ = true;
      } else {
        Slot& slot = slots_[member];
        slot.present = true;
        slot.isString = isString;
        if (isString) slot.text.assign(scratch_);
      }
      SkipSpace();
      if (At(',')) {
        ++p_;
        SkipSpace();
      } else if (At('}')) {
        ++p_;
        Judge();
        return true;
      } else {
        return false;
      }
    }
  }

  void Refuse(const char* why) { recordError = "record " + std::to_string(records) + ": " + why; }

  // The record must hold exactly `required` plus any of `optional`, all strings
  // of a bounded length.
  bool HasMembers(unsigned required, unsigned optional = 0) {
    for (int m = 0; m < kMembers; ++m)
      if ((required & (1u << m)) && !slots_[m].present) return Refuse("missing key"), false;
    if (otherKey_) return Refuse("unexpected key"), false;
    for (int m = 0; m < kMembers; ++m)
      if (slots_[m].present && !((required | optional) & (1u << m)))
        return Refuse("unexpected key"), false;
    for (const Slot& slot : slots_) {
      if (!slot.present) continue;
      if (!slot.isString) return Refuse("value is not a string"), false;
      if (slot.text.size() > limits_.maxValue) return Refuse("value too long"), false;
    }
    return true;
  }

  std::string& Text(Member m) { return slots_[m].text; }

  // Checks the record just read and adds it to the report.
  void Judge() {
    const Slot& cate = slots_[kCate];
    if (!cate.present || !cate.isString) return Refuse("no kind");
    std::string_view kind = cate.text;
    bool first = records == 0;
    if (first != (kind == "memory"))
      return Refuse(first ? "first record is not the memory record" : "second memory record");

    if (kind == "memory") {
      if (!HasMembers(Bit(kCate) | Bit(kOld) | Bit(kNew) | Bit(kTot))) return;
      if (!ParseCount(Text(kOld), report.memOld) || !ParseCount(Text(kNew), report.memNew) ||
          !ParseCount(Text(kTot), report.memTotal))
        return Refuse("bad number");
    } else if (kind == "clean") {
      if (!HasMembers(Bit(kCate) | Bit(kFile) | Bit(kState))) return;
      std::string_view state = Text(kState);
      ProcessOutcome outcome;
      if (state == "1") outcome = ProcessOutcome::Kept;
      else if (state == "-2") outcome = ProcessOutcome::StillRunning;
      else if (state == "-1") outcome = ProcessOutcome::Ended;
      else return Refuse("bad state");
      report.processes.push_back({std::move(Text(kFile)), outcome});
    } else if (kind == "start") {
      if (!HasMembers(Bit(kCate) | Bit(kItem) | Bit(kFrom), Bit(kEnabled))) return;
      if (!IsSourceName(Text(kFrom))) return Refuse("bad source");
      SwitchState state = SwitchState::Unknown;
      if (slots_[kEnabled].present) {
        std::string_view on = Text(kEnabled);
        if (on == "1") state = SwitchState::On;
        else if (on == "0") state = SwitchState::Off;
        else return Refuse("bad switch state");
      }
      report.startups.push_back({std::move(Text(kItem)), std::move(Text(kFrom)), state});
    } else if (kind == "install") {
      if (!HasMembers(Bit(kCate) | Bit(kDisplayname) | Bit(kPublisher))) return;
      report.installs.push_back({std::move(Text(kDisplayname)), std::move(Text(kPublisher))});
    } else {
      Refuse("unknown kind");
    }
  }
};

// What the tree's dump throws for a string that is not UTF-8 (type_error 316,
// naming the byte), so a caller sees the same error as before.
[[noreturn]] void RefuseToWrite(const std::string& text) {
  nlohmann::ordered_json(text).dump(-1, ' ', true);
  throw std::invalid_argument("report text is not UTF-8");
}

void AppendUnit(std::string& out, uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  char b[6] = {'\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
               kHex[unit & 15]};
  out.append(b, 6);
}

// The string as nlohmann's dump writes it with ensure_ascii: the short escapes
// it knows, \u00xx for other controls, and \uxxxx (a surrogate pair above the
// BMP) for every code point from DEL up; '/' stays as it is. With `ascii`
// false, code points from DEL up stay as their UTF-8 bytes.
void AppendQuoted(std::string& out, const std::string& text, bool ascii) {
  const bool* plain = ascii ? kPlain.write : kPlain.writeUtf8;
  out += '"';
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  while (p != end) {
    unsigned char c = Byte(*p);
    if (plain[c]) {
      ++p;
      continue;
    }
    if (c >= 0x80 && !ascii) {
      size_t n = Utf8Length(p, end);
      if (n == 0) RefuseToWrite(text);
      p += n;
      continue;
    }
    out.append(run, p - run);
    if (c < 0x80) {
      switch (c) {
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        case '\b': out.append("\\b", 2); break;
        case '\f': out.append("\\f", 2); break;
        case '\n': out.append("\\n", 2); break;
        case '\r': out.append("\\r", 2); break;
        case '\t': out.append("\\t", 2); break;
        default: AppendUnit(out, c);
      }
      ++p;
    } else {
      size_t n = Utf8Length(p, end);
      if (n == 0) RefuseToWrite(text);
      uint32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
      for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (Byte(p[i]) & 0x3F);
      if (cp <= 0xFFFF) {
        AppendUnit(out, cp);
      } else {
        AppendUnit(out, 0xD7C0 + (cp >> 10));
        AppendUnit(out, 0xDC00 + (cp & 0x3FF));
      }
      p += n;
    }
    run = p;
  }
  out.append(run, p - run);
  out += '"';
}

void AppendNumber(std::string& out, int64_t value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end - digits);
}

}  // namespace

bool UsageReport::operator==(const UsageReport& other) const {
  auto sameProcesses = [](const ProcessRecord& a, const ProcessRecord& b) {
    return a.file == b.file && a.outcome == b.outcome;
  };
  auto sameStarts = [](const StartRecord& a, const StartRecord& b) {
    return a.item == b.item && a.from == b.from && a.state == b.state;
  };
  auto sameInstalls = [](const InstallRecord& a, const InstallRecord& b) {
    return a.name == b.name && a.publisher == b.publisher;
  };
  return memOld == other.memOld && memNew == other.memNew && memTotal == other.memTotal &&
         std::equal(processes.begin(), processes.end(), other.processes.begin(),
                    other.processes.end(), sameProcesses) &&
         std::equal(startups.begin(), startups.end(), other.startups.begin(),
                    other.startups.end(), sameStarts) &&
         std::equal(installs.begin(), installs.end(), other.installs.begin(),
                    other.installs.end(), sameInstalls);
}

std::optional<UsageReport> ParseReport(std::string_view body, std::string& error,
                                       const ReportLimits& limits) {
  if (body.size() > limits.maxBody) {
    error = "report too large";
    return std::nullopt;
  }
  ReportReader reader(body, limits);
  if (!reader.Read()) {
    std::string text;
    if (Prepare(body, text, error)) error = "not JSON";
    return std::nullopt;
  }
  if (reader.endedAtNul) {
    std::string text;
    if (!Prepare(body, text, error)) return std::nullopt;
  }
  if (!reader.rootIsArray) {
    error = "not an array";
    return std::nullopt;
  }
  if (reader.records == 0) {
    error = "no memory record";
    return std::nullopt;
  }
  if (reader.records > limits.maxRecords) {
    error = "too many records";
    return std::nullopt;
  }
  if (!reader.recordError.empty()) {
    error = std::move(reader.recordError);
    return std::nullopt;
  }
  return std::move(reader.report);
}

namespace {

std::string WriteText(const UsageReport& report, bool ascii) {
  size_t size = 80;
  for (const auto& p : report.processes) size += 40 + p.file.size();
  for (const auto& s : report.startups) size += 55 + s.item.size() + s.from.size();
  for (const auto& i : report.installs) size += 60 + i.name.size() + i.publisher.size();
  std::string out;
  out.reserve(size + size / 8);  // room for some escapes

  out.append(R"([{"cate":"memory","old":")");
  AppendNumber(out, report.memOld);
  out.append(R"(","new":")");
  AppendNumber(out, report.memNew);
  out.append(R"(","tot":")");
  AppendNumber(out, report.memTotal);
  out.append(R"("})");
  for (const auto& p : report.processes) {
    out.append(R"(,{"cate":"clean","file":)");
    AppendQuoted(out, p.file, ascii);
    out.append(R"(,"state":")");
    AppendNumber(out, static_cast<int>(p.outcome));
    out.append(R"("})");
  }
  for (const auto& s : report.startups) {
    out.append(R"(,{"cate":"start","item":)");
    AppendQuoted(out, s.item, ascii);
    out.append(R"(,"from":)");
    AppendQuoted(out, s.from, ascii);
    if (s.state != SwitchState::Unknown)
      out.append(s.state == SwitchState::On ? R"(,"enabled":"1")" : R"(,"enabled":"0")");
    out += '}';
  }
  for (const auto& i : report.installs) {
    out.append(R"(,{"cate":"install","displayname":)");
    AppendQuoted(out, i.name, ascii);
    out.append(R"(,"publisher":)");
    AppendQuoted(out, i.publisher, ascii);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace

std::string WriteReport(const UsageReport& report) { return WriteText(report, true); }

std::string WriteStoredReport(const UsageReport& report) { return WriteText(report, false); }

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

bool IsEntrySource(std::string_view lowerSource) {
  return lowerSource == "hklm" || lowerSource == "hkcu" || lowerSource == "file" ||
         lowerSource == "sche" || lowerSource == "serv";
}

EntryKey EntryKeyOf(const StartRecord& record) {
  size_t cut = record.item.find_last_of("\\:");
  std::string_view name = record.item;
  if (cut != std::string::npos) name.remove_prefix(cut + 1);
  return {LowerAscii(record.from), LowerAscii(name)};
}

}  // namespace tidora::server
