#include "Html.h"

#include <cctype>

namespace tidora::server {

namespace {

constexpr const char* kStyle =
    "body{margin:0;font:16px/1.5 system-ui,-apple-system,'Segoe UI','Malgun Gothic',"
    "'NanumGothic',sans-serif;color:#222;background:#f6f7f9}"
    // Han characters and kana are drawn differently in Japan and China: each
    // language its own fonts first, ahead of the Korean ones above.
    ":lang(ja) body{font-family:system-ui,'Yu Gothic UI','Meiryo','Noto Sans CJK JP',sans-serif}"
    ":lang(zh) body{font-family:system-ui,'Microsoft YaHei','Noto Sans CJK SC',sans-serif}"
    "header{background:#1d5fa8;color:#fff;padding:.6rem 1rem;font-weight:600}"
    "main{max-width:56rem;margin:0 auto;padding:1rem}"
    "h1{font-size:1.4rem;margin:.2rem 0 .8rem}h2{font-size:1.15rem;margin:1.4rem 0 .5rem}"
    "section{background:#fff;border:1px solid #dde1e6;border-radius:8px;padding:.8rem 1rem;"
    "margin-bottom:1rem}section>h2:first-child{margin-top:0}"
    ".scroll{overflow-x:auto}"
    "table{border-collapse:collapse;width:100%}"
    "th,td{text-align:start;padding:.35rem .5rem;border-bottom:1px solid #eceff3;"
    "vertical-align:top}"
    "td.path{word-break:break-all;font-family:Consolas,monospace;font-size:.9rem}"
    "dl{display:grid;grid-template-columns:fit-content(50%) 1fr;gap:.2rem 1rem;margin:0}"
    "@media (max-width:30rem){dl{grid-template-columns:1fr;gap:0}dd{margin-bottom:.4rem}}"
    "dt{color:#555}dd{margin:0;font-weight:600}"
    ".ended{color:#1a7f37}.running{color:#b35900}.kept{color:#555}"
    ".ended,.running,.kept,.count{white-space:nowrap}"
    ".muted{color:#666}svg{max-width:100%;height:auto}"
    ".lead{font-size:1.05rem;margin:.2rem 0 1rem}"
    "h3{font-size:1rem;margin:1rem 0 .3rem}h3 .n{color:#555;font-weight:400}"
    ".note{color:#555;font-size:.9rem;margin:.1rem 0 .4rem}"
    ".addon{background:#fff4e5}.mark{color:#b35900;font-weight:600;white-space:nowrap}"
    ".rare{color:#b35900}.share{white-space:nowrap}"
    "td,h1,p,dd{overflow-wrap:anywhere}.more{color:#555;font-style:italic}"
    // On a phone a row of several columns becomes a small block of lines.
    "@media (max-width:30rem){table.rows thead{display:none}"
    "table.rows tr{display:block;border-bottom:1px solid #eceff3;padding:.3rem 0}"
    "table.rows td{display:block;border:0;padding:.05rem .5rem}"
    ".share,.mark,.count{white-space:normal}}";

// The script, from web/LocalTime.js.
constexpr std::string_view kLocalTimeScript =
#include "LocalTime.inc"
    ;

}  // namespace

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') ||
            c == 0x7F)
          out += "\xEF\xBF\xBD";
        else
          out += c;
    }
  }
  return out;
}

std::string EncodeSegment(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string Shorten(std::string_view text, size_t maxChars) {
  size_t at = 0;
  for (size_t chars = 0; at < text.size(); ++chars) {
    if (chars == maxChars) return std::string(text.substr(0, at)) + "\xE2\x80\xA6";
    // A character is a byte and at most three continuation bytes, so that
    // a run of stray continuation bytes cannot pass as one long character.
    ++at;
    for (int more = 0; more < 3 && at < text.size() &&
                       (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
         ++more)
      ++at;
  }
  return std::string(text);
}

std::string TimeElement(Lang lang, int64_t seconds) {
  return "<time datetime=\"" + IsoTime(seconds) + "\" data-local=\"" + LocaleWithDigits(lang) +
         "\">" +
         Escape(FormatTime(lang, seconds)) + "</time>";
}

std::string_view LocalTimeScript() { return kLocalTimeScript; }

std::string PageStart(Lang lang, std::string_view title) {
  std::string page = "<!DOCTYPE html>\n<html lang=\"";
  page += LangTag(lang);
  page += RightToLeft(lang) ? "\" dir=\"rtl\">" : "\" dir=\"ltr\">";
  page += "<head><meta charset=\"utf-8\">"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
          "<meta name=\"referrer\" content=\"no-referrer\"><title>";
  page += Escape(title);
  page += "</title><style>";
  page += kStyle;
  page += "</style><script src=\"";
  page += kLocalTimePath;
  page += "\" defer></script></head><body><header>";
  page += Escape(Say(lang, Text::ServiceName));
  page += "</header><main>";
  return page;
}

std::string PageEnd() { return "</main></body></html>\n"; }

}  // namespace tidora::server
