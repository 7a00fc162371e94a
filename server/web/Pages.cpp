#include "Pages.h"

#include <algorithm>

namespace tidora::server {

namespace {

std::string Tag(const char* name, std::string_view text, const char* cls = nullptr) {
  std::string out = "<";
  out += name;
  if (cls) {
    out += " class=\"";
    out += cls;
    out += "\"";
  }
  out += ">";
  out += Escape(text);
  out += "</";
  out += name;
  out += ">";
  return out;
}

// Text from a report, shortened and isolated: it takes its own direction
// (a Windows path reads left to right on an Arabic page, an Arabic program
// name right to left on an English one) without reordering what stands
// around it, while its cell keeps the page's alignment.
std::string Isolated(std::string_view text) {
  return "<bdi>" + Escape(Shorten(text, kMaxCellChars)) + "</bdi>";
}

std::string Cell(std::string_view text, const char* cls = nullptr) {
  std::string out = "<td";
  if (cls) {
    out += " class=\"";
    out += cls;
    out += "\"";
  }
  return out + ">" + Isolated(text) + "</td>";
}

constexpr const char* kTableEnd = "</tbody></table></div>";

// Adds rows to a list until kMaxRows rows or kMaxListBytes bytes of them,
// then says how many more there were.
class Rows {
 public:
  explicit Rows(size_t total) : total_(total) {}
  bool Room() const { return shown_ < kMaxRows && bytes_ < kMaxListBytes && shown_ < total_; }
  void Add(std::string& page, const std::string& row) {
    page += row;
    bytes_ += row.size();
    ++shown_;
  }
  std::string Rest(Lang lang) const {
    if (shown_ >= total_) return "";
    return Tag("p",
               Say(lang, Text::MoreNotShown, {{"count", static_cast<int64_t>(total_ - shown_)}}),
               "more");
  }

 private:
  size_t total_, shown_ = 0, bytes_ = 0;
};

std::string Fact(std::string_view label, std::string_view value) {
  return Tag("dt", label) + Tag("dd", value);
}
std::string Fact(Lang lang, Text label, std::string_view value) {
  return Fact(Say(lang, label), value);
}

constexpr int64_t kWeeks = static_cast<int64_t>(kChartWeeks);

std::string Reports(Lang lang, int64_t count) {
  return Say(lang, Text::Reports, {{"count", count}});
}

std::string SignedBytes(Lang lang, int64_t bytes) {
  return (bytes > 0 ? "+" : "") + FormatBytes(lang, bytes);
}

std::string MinUsers(Lang lang) { return Say(lang, Text::FewerThanMin, {{"min", kMinUsers}}); }

// The entry page's address, or none when the name is longer than that page
// takes.
std::string EntryLink(const StartRecord& start) {
  EntryKey key = EntryKeyOf(start);
  if (key.name.empty() || key.name.size() > kMaxEntryNameBytes) return "";
  return "/entry/" + EncodeSegment(key.source) + "/" + EncodeSegment(key.name);
}

std::string Attr(const char* name, int value) {
  return std::string(" ") + name + "=\"" + std::to_string(value) + "\"";
}

// One bar of in-use and available memory. Right to left, the bar grows from
// the right and its labels stand on the right.
std::string Bar(int y, Text label, int64_t avail, int64_t total, Lang lang) {
  constexpr int kChart = 360, kLeft = 90, kWidth = 260, kHeight = 26;
  const bool rtl = RightToLeft(lang);
  int64_t clamped = std::clamp<int64_t>(avail, 0, total);
  int used = static_cast<int>(static_cast<double>(total - clamped) / total * kWidth + 0.5);
  // x of a span [from, from + width) of the bar, measured from its start.
  auto x = [&](int from, int width) {
    return rtl ? kChart - kLeft - from - width : kLeft + from;
  };
  // Text runs from its x the way the page reads (right to left, "start" is
  // its right end), so the labels need no anchor.
  std::string svg;
  svg += "<text" + Attr("x", rtl ? kChart : 0) + Attr("y", y + 18) +
         " font-size=\"14\">" + Escape(Say(lang, label)) + "</text>";
  svg += "<rect" + Attr("x", x(0, used)) + Attr("y", y) + Attr("width", used) +
         Attr("height", kHeight) + " fill=\"#1d5fa8\"/>";
  svg += "<rect" + Attr("x", x(used, kWidth - used)) + Attr("y", y) +
         Attr("width", kWidth - used) + Attr("height", kHeight) + " fill=\"#cfe3f7\"/>";
  svg += "<text" + Attr("x", rtl ? kChart - kLeft : kLeft) + Attr("y", y + kHeight + 15) +
         " font-size=\"12\" fill=\"#444\">" +
         Escape(Say(lang, Text::BarText,
                    {{"used", FormatBytes(lang, total - clamped)},
                     {"available", FormatBytes(lang, clamped)}})) +
         "</text>";
  return svg;
}

}  // namespace

std::string MemoryChart(int64_t availBefore, int64_t availAfter, int64_t total, Lang lang) {
  if (total <= 0) return "";
  std::string svg =
      "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 360 110\" "
      "width=\"360\" height=\"110\" role=\"img\" aria-label=\"" +
      Escape(Say(lang, Text::Memory)) + "\">";
  svg += Bar(4, Text::UsedBefore, availBefore, total, lang);
  svg += Bar(60, Text::UsedAfter, availAfter, total, lang);
  svg += "</svg>";
  return svg;
}

std::string WeeklyChart(const std::vector<int64_t>& weekly, Lang lang) {
  constexpr int kBar = 22, kGap = 4, kHeight = 70, kTop = 14;
  const bool rtl = RightToLeft(lang);
  const int width = static_cast<int>(weekly.size()) * (kBar + kGap);
  int64_t most = 1;
  for (int64_t n : weekly) most = std::max(most, n);
  std::string svg = "<svg class=\"weekly\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                    std::to_string(width) + " " + std::to_string(kTop + kHeight + 18) +
                    "\" width=\"" + std::to_string(width) + "\" height=\"" +
                    std::to_string(kTop + kHeight + 18) + "\" role=\"img\" aria-label=\"" +
                    Escape(Say(lang, Text::WeeklyReports)) + "\">";
  for (size_t i = 0; i < weekly.size(); ++i) {
    int h = static_cast<int>(static_cast<double>(weekly[i]) / most * kHeight + 0.5);
    if (weekly[i] > 0) h = std::max(h, 1);
    // Time runs the way the reader reads: this week at the end of the line.
    int slot = static_cast<int>(rtl ? weekly.size() - 1 - i : i);
    int x = slot * (kBar + kGap);
    svg += "<rect" + Attr("x", x) + Attr("y", kTop + kHeight - h) + Attr("width", kBar) +
           Attr("height", h) + " fill=\"#1d5fa8\"><title>" + Escape(Reports(lang, weekly[i])) +
           "</title></rect>";
    if (i + 1 == weekly.size() || weekly[i] == most)
      svg += "<text" + Attr("x", x + kBar / 2) + Attr("y", kTop + kHeight - h - 3) +
             " font-size=\"10\" text-anchor=\"middle\" fill=\"#444\">" +
             Escape(FormatCount(lang, weekly[i])) + "</text>";
  }
  if (!weekly.empty()) {
    const std::string y = std::to_string(kTop + kHeight + 14);
    std::string oldest = Escape(Say(lang, Text::WeeksAgo,
                                    {{"weeks", static_cast<int64_t>(weekly.size() - 1)}}));
    std::string newest = Escape(Say(lang, Text::ThisWeek));
    // "start" and "end" follow the text's direction: the left label ends at
    // x=0 on a right-to-left page and starts there on a left-to-right one.
    svg += "<text x=\"0\" y=\"" + y + "\" font-size=\"11\" fill=\"#666\"" +
           (rtl ? " text-anchor=\"end\">" + newest : ">" + oldest) + "</text><text x=\"" +
           std::to_string(width) + "\" y=\"" + y + "\" font-size=\"11\" fill=\"#666\"" +
           (rtl ? ">" + oldest : " text-anchor=\"end\">" + newest) + "</text>";
  }
  return svg + "</svg>";
}

namespace {

std::string ShareText(Lang lang, const Share& share) {
  if (!share.shown) return MinUsers(lang);
  return Say(lang, Text::ShareValue,
             {{"share", FormatPercent(lang, share.users, share.of)}, {"users", share.users}});
}

std::string ProcessGroup(Lang lang, Text title, Text note, const char* cls,
                         const std::vector<const ProcessRecord*>& group) {
  std::string html = "<div class=\"group\" id=\"" + std::string(cls) + "\"><h3>" +
                     Escape(Say(lang, title)) + " <span class=\"n\">(" +
                     FormatCount(lang, static_cast<int64_t>(group.size())) + ")</span></h3>";
  html += Tag("p", Say(lang, note), "note");
  if (group.empty()) return html + Tag("p", Say(lang, Text::NoneOfThem), "muted") + "</div>";
  html += "<div class=\"scroll\"><table><tbody>";
  Rows rows(group.size());
  for (size_t i = 0; rows.Room(); ++i)
    rows.Add(html, "<tr>" + Cell(group[i]->file, "path") + "</tr>");
  return html + kTableEnd + rows.Rest(lang) + "</div>";
}

std::string Comparison(Lang lang, const UsageReport& report,
                       const std::optional<FreedStanding>& standing) {
  std::string html = "<section id=\"compare\">" + Tag("h2", Say(lang, Text::Compare));
  if (!standing) return html + Tag("p", Say(lang, Text::TooFewToCompare, {{"days", kWindowDays}}), "muted") + "</section>";
  // Ties count half, so a clean equal to all the others stands in the middle.
  double above = standing->below + standing->equal / 2.0;
  html += "<dl>";
  html += Fact(Say(lang, Text::OtherCleans, {{"days", kWindowDays}}),
                FormatCount(lang, standing->others));
  html += Fact(lang, Text::TheirMedian, FormatBytes(lang, standing->median));
  html += Fact(lang, Text::ThisClean,
               FormatBytes(lang, report.memNew - report.memOld) + " · " +
                   Say(lang, Text::MoreThanShare,
                       {{"share", FormatPercent(lang, above,
                                                static_cast<double>(standing->others))}}));
  return html + "</dl></section>";
}

std::string EntryRow(Lang lang, const EntryFigure& entry) {
  std::string link = EntryLink(*entry.record);
  std::string item = Isolated(entry.record->item);
  std::string row = "<tr><td class=\"path\">";
  row += link.empty() ? item : "<a href=\"" + Escape(link) + "\">" + item + "</a>";
  row += "</td>" + Cell(entry.record->from) +
         Tag("td", ShareText(lang, entry.share), entry.share.shown ? "share" : "share rare") +
         "</tr>";
  return row;
}

std::string ProgramRow(Lang lang, const ProgramFigure& program) {
  std::string row = program.addOn ? "<tr class=\"addon\">" : "<tr>";
  row += Cell(program.record->name) + Cell(program.record->publisher);
  row += program.addOn ? "<td><span class=\"mark\">" + Escape(Say(lang, Text::AddOn)) +
                             "</span> · " + Escape(ShareText(lang, program.share)) + "</td>"
                       : "<td></td>";
  return row + "</tr>";
}

}  // namespace

std::string RenderReport(const StoredReport& stored, const ReportFigures& figures, Lang lang) {
  const UsageReport& report = stored.report;
  const int64_t freed = report.memNew - report.memOld;
  const ProcessGroups& groups = figures.groups;
  std::string page = PageStart(lang, Say(lang, Text::ReportTitle));
  page += Tag("h1", Say(lang, Text::ReportTitle));
  page += "<p class=\"muted\">" + Escape(Say(lang, Text::Received)) + ": " +
          TimeElement(lang, stored.origin.received) + "</p>";
  std::string lead =
      freed > 0 ? Say(lang, Text::FreedLead,
                      {{"freed", FormatBytes(lang, freed)},
                       {"share", FormatPercent(lang, freed, report.memTotal)},
                       {"total", FormatBytes(lang, report.memTotal)}})
                : Say(lang, Text::FreedLeadNone, {{"change", SignedBytes(lang, freed)}});
  lead += " " + Say(lang, Text::ProcessLead,
                    {{"closed", static_cast<int64_t>(groups.closed.size())},
                     {"kept", static_cast<int64_t>(groups.kept.size())},
                     {"running", static_cast<int64_t>(groups.running.size())}});
  page += Tag("p", lead, "lead");

  page += "<section id=\"memory\">" + Tag("h2", Say(lang, Text::Memory));
  page += MemoryChart(report.memOld, report.memNew, report.memTotal, lang);
  page += "<dl>";
  page += Fact(lang, Text::AvailBefore, FormatBytes(lang, report.memOld));
  page += Fact(lang, Text::AvailAfter, FormatBytes(lang, report.memNew));
  page += Fact(lang, Text::Freed,
               Say(lang, Text::FreedOfTotal,
                   {{"change", SignedBytes(lang, freed)},
                    {"share", FormatPercent(lang, freed, report.memTotal)}}));
  page += Fact(lang, Text::Total, FormatBytes(lang, report.memTotal));
  page += "</dl></section>";
  page += Comparison(lang, report, figures.standing);

  page += "<section id=\"processes\">" + Tag("h2", Say(lang, Text::Processes));
  page += ProcessGroup(lang, Text::OutcomeEnded, Text::ClosedNote, "closed", groups.closed);
  page += ProcessGroup(lang, Text::Kept, Text::KeptNote, "kept", groups.kept);
  page += ProcessGroup(lang, Text::LeftRunning, Text::RunningNote, "running", groups.running);
  page += "</section>";

  if (!figures.entries.empty()) {
    int64_t senders = figures.entries.front().share.of;
    page += "<section id=\"startups\">" + Tag("h2", Say(lang, Text::Startups));
    page += Tag("p", Say(lang, Text::StartupsLead, {{"senders", senders}, {"days", kWindowDays}}), "note");
    page += "<div class=\"scroll\"><table class=\"rows\"><thead><tr>" + Tag("th", Say(lang, Text::Target)) +
            Tag("th", Say(lang, Text::Source)) + Tag("th", Say(lang, Text::UsersWithIt)) +
            "</tr></thead><tbody>";
    Rows rows(figures.entries.size());
    for (size_t i = 0; rows.Room(); ++i) rows.Add(page, EntryRow(lang, figures.entries[i]));
    page += std::string(kTableEnd) + rows.Rest(lang) + "</section>";
  }
  if (!figures.programs.empty()) {
    bool anyAddOn = figures.programs.front().addOn;
    page += "<section id=\"installs\">" + Tag("h2", Say(lang, Text::Installs));
    if (anyAddOn) page += Tag("p", Say(lang, Text::AddOnsLead), "note");
    page += "<div class=\"scroll\"><table class=\"rows\"><thead><tr>" + Tag("th", Say(lang, Text::Name)) +
            Tag("th", Say(lang, Text::Publisher)) + Tag("th", Say(lang, Text::BlackListed)) +
            "</tr></thead><tbody>";
    Rows rows(figures.programs.size());
    for (size_t i = 0; rows.Room(); ++i) rows.Add(page, ProgramRow(lang, figures.programs[i]));
    page += std::string(kTableEnd) + rows.Rest(lang) + "</section>";
  }
  return page + PageEnd();
}

std::string RenderEntry(const std::string& source, const std::string& name,
                        const EntryFigures& figures, Lang lang) {
  const EntryStats& stats = figures.stats;
  std::string page = PageStart(lang, Say(lang, Text::EntryPageTitle, {{"name", name}}));
  page += "<h1><bdi>" + Escape(name) + "</bdi></h1>";
  page += "<p class=\"muted\">" + Escape(Say(lang, Text::EntryTitle)) + " · " +
          Isolated(source) + "</p><section id=\"entry\">";
  if (stats.reports == 0) {
    page += Tag("p", Say(lang, Text::NotSeenYet, {{"weeks", kWeeks}}));
    return page + "</section>" + PageEnd();
  }
  if (!figures.enough) {
    page += Tag("p", Say(lang, Text::TooFewUsers, {{"min", kMinUsers}}));
    return page + "</section>" + PageEnd();
  }
  page += Tag("p", Say(lang, Text::EntryCovers, {{"day", FormatDay(lang, stats.fromDay)}, {"weeks", kWeeks}}),
              "note");
  page += "<dl>";
  page += Fact(lang, Text::SeenIn, Reports(lang, stats.reports));
  page += Fact(lang, Text::Users, FormatCount(lang, stats.users));
  page += Fact(Say(lang, Text::EntryShare, {{"days", kWindowDays}}),
               figures.share.shown
                   ? Say(lang, Text::ShareOfCount,
                         {{"share", FormatPercent(lang, figures.share.users, figures.share.of)},
                          {"users", figures.share.users},
                          {"of", figures.share.of}})
                   : MinUsers(lang));
  page += Fact(lang, Text::SwitchedOff,
               stats.switchKnown == 0
                   ? Say(lang, Text::NotReported)
                   : Say(lang, Text::SwitchedOffValue,
                         {{"off", stats.switchedOff}, {"known", stats.switchKnown}}));
  page += Fact(lang, Text::FirstSeen, FormatDay(lang, stats.firstDay));
  page += Fact(lang, Text::LastSeen, FormatDay(lang, stats.lastDay));
  page += "</dl>";
  page += Tag("h2", Say(lang, Text::WeeklyReports));
  page += WeeklyChart(stats.weekly, lang);
  page += Tag("h2", Say(lang, Text::SeenAs));
  page += "<div class=\"scroll\"><table class=\"rows\"><tbody>";
  Rows rows(figures.targets.size());
  for (size_t i = 0; rows.Room(); ++i) {
    const TargetSeen& target = figures.targets[i];
    rows.Add(page, "<tr>" + Cell(target.item, "path") +
                       Tag("td", Say(lang, Text::UserCount, {{"users", target.users}}), "count") +
                       Tag("td", Reports(lang, target.reports), "count") + "</tr>");
  }
  page += kTableEnd + rows.Rest(lang);
  if (figures.hiddenTargets > 0)
    page += Tag("p",
                Say(lang, Text::HiddenTargets,
                    {{"count", static_cast<int64_t>(figures.hiddenTargets)}, {"min", kMinUsers}}),
                "note");
  page += "</section>";
  return page + PageEnd();
}

std::string RenderHome(Lang lang) {
  return PageStart(lang, Say(lang, Text::ServiceName)) +
         Tag("h1", Say(lang, Text::ServiceName)) + Tag("p", Say(lang, Text::HomeLead)) +
         PageEnd();
}

std::string RenderError(int status, Lang lang) {
  Text title = Text::FailedTitle, lead = Text::FailedLead;
  if (status == 404 || status == 405) {
    title = Text::NotFoundTitle;
    lead = Text::NotFoundLead;
  } else if (status == 503) {
    title = Text::BusyTitle;
    lead = Text::BusyLead;
  }
  return PageStart(lang, Say(lang, title)) + Tag("h1", Say(lang, title)) +
         Tag("p", Say(lang, lead)) + PageEnd();
}

std::string RenderNotFound(Lang lang) { return RenderError(404, lang); }

}  // namespace tidora::server
