// The preview's report: what a run with the same switches would do, directory by directory, made
// from the pass's own decisions while it runs. The readable report goes to standard output and
// into CULLER.RPT (DOS text); with /P:CSV every file is also a row of CULLER.CSV.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "culler.h"
#include "dos.h"

namespace {

constexpr char kReportName[] = "CULLER.RPT";
constexpr char kCsvName[] = "CULLER.CSV";
constexpr char kRunCsvName[] = "CULLRUN.CSV";
// Characters between the two end marks of a bar. Bar can show both a '#' and a '-' only while this
// is at least 2.
constexpr std::size_t kBarWidth = 40;

struct Totals {
  std::int64_t files = 0;
  std::uint64_t bytes = 0;
};

// Outlives the section it was counted in: ReportDirectoryEnd keeps a copy for the bars and the run
// totals.
struct DirectoryTotals {
  std::string name;
  Totals goes;
  Totals stays;
};

// The directory being reported: its name and folder, the files of the folder, its totals, and
// the entries whose file is not on disk.
struct Section {
  DirectoryTotals totals;
  std::string folder;
  FolderIndex files;
  std::string missingNames;                 // one after another, each ended by a NUL
  std::vector<std::uint32_t> missingSizes;  // their listed sizes
  bool headed = false;                      // the table of the files that go has its heading
  // A run's rows wait for what became of their entries once the listing is placed; `whys` holds
  // each row's reason as the verdict gave it, before what its plan added.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> whys;

  Section(const std::string& name, const std::string& path)
      : totals{name, {}, {}}, folder(path), files(path) {}
};

struct Report {
  std::FILE* text = nullptr;
  std::FILE* csv = nullptr;
  std::unique_ptr<Section> section;
  std::vector<DirectoryTotals> directories;
  long skipped = 0;
  bool written = false;    // CULLER.RPT was written whole
  bool recording = false;  // a real run's record: CSV rows only, no readable report
};
Report report;

// One line of the readable report, on the screen and in CULLER.RPT.
void Line(const char* format, ...) CULLER_PRINTF(1, 2);
void Line(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (report.recording) return;
  std::printf("%s\n", line);
  if (report.text != nullptr) std::fprintf(report.text, "%s\n", line);
}

// A field of a CSV row, quoted when it holds a comma, a quote or a line end.
std::string CsvField(const std::string& text) {
  // A plain field goes out as it is. Otherwise the field is put in quotes and each quote inside is
  // doubled: a "b", c becomes "a ""b"", c".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

void CsvRow(const std::vector<std::string>& fields) {
  if (report.csv == nullptr) return;
  if (report.recording && report.section != nullptr) {
    report.section->rows.push_back(fields);
    return;
  }
  std::string row;
  for (const std::string& field : fields) {
    if (!row.empty()) row += ',';
    row += CsvField(field);
  }
  std::fprintf(report.csv, "%s\n", row.c_str());
}

std::string DateText(std::int64_t stamp) { return daten_to_date(stamp); }

// A date for scripts: year, month and day, as the local calendar has them.
std::string IsoDate(std::int64_t stamp) {
  // A negative stamp stands for no date and leaves the column empty; ReportFile passes -1 when
  // there is no file or no CSV. Zero is still a real date.
  if (stamp < 0) return "";
  const std::time_t moment = static_cast<std::time_t>(stamp);
  std::tm local{};
  localtime_r(&moment, &local);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  return date;
}

std::string Number(std::uint64_t value) { return std::to_string(value); }

// Meant for entries that go: with a verdict of kStays it would still give an age and a download
// count as if they were the reason.
std::string WhyItGoes(const UploadsRec& record, const Verdict& judged) {
  if (judged.kind == Verdict::kNotOnDisk) return "not on disk";
  char why[96];
  std::snprintf(why, sizeof why, "%" PRId64 " days (%s %s), %d d/l", judged.days,
                judged.byFileDate ? "file date" : "uploaded", DateText(judged.fileAge).c_str(),
                static_cast<int>(record.numdloads));
  return why;
}

std::string WhatHappens(const Disposal* plan) {
  if (plan == nullptr) return "taken off the listing";
  switch (plan->kind) {
    case Disposal::kLeave:
      return plan->why.empty() ? "only taken off the listing"
                               : "taken off the listing (" + plan->why + ")";
    case Disposal::kDelete:
      return "deleted";
    case Disposal::kMove:
      return "moved to " + plan->target;
    case Disposal::kRefuse:
      return "refused: " + plan->why +
             (plan->entryGoes ? "; taken off the listing" : "; it stays listed");
  }
  return "";
}

}  // namespace

bool StaysListed(const Disposal* Plan) {
  return Plan != nullptr && Plan->kind == Disposal::kRefuse && !Plan->entryGoes;
}

namespace {

// The decision column of a CSV row.
std::string Decision(const Verdict& judged, const Disposal* plan) {
  if (judged.kind == Verdict::kStays) return "keep";
  if (plan == nullptr || plan->kind == Disposal::kLeave) return "de-list";
  if (plan->kind == Disposal::kDelete) return "delete";
  if (plan->kind == Disposal::kMove) return "move";
  return "refuse";
}

// Joins up to three parts with "; ": why the entry goes, where a move would take the file, and the
// plan's own remark. A missing file whose plan has a remark gives "not on disk; " and then the
// remark.
std::string CsvReason(const UploadsRec& record, const Verdict& judged, const Disposal* plan) {
  if (judged.kind == Verdict::kStays) return "";
  std::string reason = WhyItGoes(record, judged);
  if (plan != nullptr && plan->kind == Disposal::kMove) reason += "; to " + plan->target;
  if (plan != nullptr && !plan->why.empty()) reason += "; " + plan->why;
  return reason;
}

void Add(Totals& totals, std::uint64_t bytes) {
  ++totals.files;
  totals.bytes += bytes;
}

std::string Bar(const DirectoryTotals& d) {
  const std::uint64_t all = d.goes.bytes + d.stays.bytes;
  std::size_t filled = 0;
  if (all > 0) {
    // Adding half the divisor rounds to the nearest mark: 1 byte going and 3 staying give (40 + 2)
    // / 4 = 10 marks. With 1 of 1000 going the result is 0 and is raised to 1; with 999 of 1000 it
    // is 40 and is lowered to 39.
    filled = static_cast<std::size_t>((d.goes.bytes * kBarWidth + all / 2) / all);
    // A directory where something goes always shows it, and one where something stays too.
    if (d.goes.bytes > 0) filled = std::max<std::size_t>(filled, 1);
    if (d.stays.bytes > 0) filled = std::min(filled, kBarWidth - 1);
  }
  // A directory without bytes gets a blank bar, so it does not look like one where everything
  // stays.
  return "|" + std::string(filled, '#') + std::string(kBarWidth - filled, all > 0 ? '-' : ' ') +
         "|";
}

void Picture() {
  if (report.directories.empty()) return;
  Line("%s", "");
  Line("Bytes that go (#) against bytes that stay (-), one bar per directory:");
  for (const DirectoryTotals& d : report.directories) {
    const std::uint64_t all = d.goes.bytes + d.stays.bytes;
    // Rounded down, unlike the bar, so 100% appears only when every byte goes. With 1 byte of 1000
    // going, the line shows 0% beside one '#'.
    const unsigned percent = all == 0 ? 0 : static_cast<unsigned>(d.goes.bytes * 100 / all);
    Line("  %-8s %s %3u%% of %s bytes", d.name.c_str(), Bar(d).c_str(), percent,
         Number(all).c_str());
  }
}

constexpr std::size_t kDecisionColumn = 6;
constexpr std::size_t kReasonColumn = 7;

void CsvHeading() {
  CsvRow({"directory", "file", "size", "uploaded", "file date", "downloads", "decision", "reason"});
}

void Heading() {
  const std::time_t now = std::time(nullptr);
  Line("%s preview of %s -- nothing has been changed.", kTitle, DateText(now).c_str());
  if (RemoveNA) {
    Line("A file goes when it is not on disk; it is taken off the listing.");
  } else if (NoFileOldEnough()) {
    Line("No file is old enough: the days given reach back past every time stamp.");
  } else {
    Line(
        "A file goes when it is %lld days old and older by its %s and downloaded fewer than %d "
        "times.",
        static_cast<long long>(DaysOld), TrueDate ? "date on disk" : "upload date",
        static_cast<int>(DownLoads));
    if (NoRemove) {
      Line("It is only taken off the listing; the file stays on disk.");
    } else if (MoveFile) {
      Line("It is taken off the listing and its file moved to %s.", MovePath);
    } else {
      Line("It is taken off the listing and its file deleted.");
    }
  }
  CsvHeading();
}

std::FILE* OpenOutput(const char* name) {
  std::FILE* file = dos::OpenStream(name, "wt");
  if (file == nullptr) Log("ERR: Cannot write %s, the report is on the screen only.", name);
  return file;
}

// True when the file was written whole.
bool CloseOutput(std::FILE*& file, const char* name) {
  if (file == nullptr) return false;
  const bool whole = std::ferror(file) == 0 && std::fclose(file) == 0;
  if (!whole) Log("ERR: %s is not complete!", name);
  file = nullptr;
  return whole;
}

// The full name of a file in the main directory, the current one.
std::string Where(const char* name) {
  char here[kHostPathSize];
  if (!dos::GetCurrentDir(here, sizeof here)) return name;
  std::string path = here;
  const char separator = path.starts_with("/") ? '/' : '\\';
  if (path.back() != separator) path += separator;
  return path + name;
}

void Orphans(Section& section) {
  if (!section.files.Readable()) {
    Line("  The folder %s is not there.", section.folder.c_str());
  }
  bool first = true;
  section.files.ForEachUnnamed([&section, &first](const FolderFile& file) {
    if (first) Line("  In the folder, named by no entry:");
    first = false;
    const std::int64_t stamp = dos::FileTime(InFolder(section.folder, file.name).c_str());
    Line("    %-12s %10s  %s", file.name, Number(static_cast<std::uint64_t>(file.size)).c_str(),
         stamp < 0 ? "" : DateText(stamp).c_str());
    CsvRow({section.totals.name, file.name, Number(static_cast<std::uint64_t>(file.size)), "",
            IsoDate(stamp), "", "orphan", "named by no entry"});
  });
  if (!section.missingSizes.empty()) {
    Line("  Listed, not on disk:");
    const char* name = section.missingNames.c_str();
    for (const std::uint32_t bytes : section.missingSizes) {
      Line("    %-12s %10s", name, Number(bytes).c_str());
      name += std::strlen(name) + 1;
    }
  }
}

}  // namespace

void ReportBegin() {
  // The streams are opened before Heading, which already writes the first lines and the CSV's
  // column names.
  report.text = OpenOutput(kReportName);
  if (PreviewCsv) report.csv = OpenOutput(kCsvName);
  Heading();
}

bool ReportFileWritten() { return report.written; }

void ReportNote(const std::string& Text) { Line("%s", Text.c_str()); }

void ReportSkipped(const DirectoryRec& Directory, const char* Why) {
  // A skipped directory is only counted: it gets no section, no bar and no share in the run
  // totals.
  ++report.skipped;
  Line("%s", "");
  Line("%s -- %s: left alone, %s.", FieldString(Directory.filename).c_str(),
       FieldString(Directory.name).c_str(), Why);
}

void ReportDirectory(const DirectoryRec& Directory) {
  report.section =
      std::make_unique<Section>(FieldString(Directory.filename), FieldString(Directory.path));
  NameOtherListings(report.section->files, Directory);
  Line("%s", "");
  Line("%s -- %s (%s)", FieldString(Directory.filename).c_str(),
       FieldString(Directory.name).c_str(), FieldString(Directory.path).c_str());
}

std::size_t ReportFile(const UploadsRec& Record, const Verdict& Judged, const Disposal* Plan) {
  Section& section = *report.section;
  const std::string name = StripSpace(Record.filename);
  const std::optional<FolderFile> onDisk = section.files.Name(Record.filename);
  if (!onDisk && Record.filename[0] != '|') {
    section.missingNames.append(name).push_back('\0');
    section.missingSizes.push_back(std::uint32_t{Record.numbytes});  // a copy: packed
  }
  // The file's own date is asked for only where a CSV row shows it.
  const std::int64_t fileDate = !onDisk || report.csv == nullptr
                                    ? -1
                                    : dos::FileTime(InFolder(section.folder, onDisk->name).c_str());

  // A file that cannot go keeps its entry, as the run keeps it.
  const bool stays = Judged.kind == Verdict::kStays || StaysListed(Plan);
  Add(stays ? section.totals.stays : section.totals.goes, Record.numbytes);
  if (Judged.kind != Verdict::kStays) {
    if (!std::exchange(section.headed, true)) {
      Line("  %-12s %10s  %-36s  %s", "Goes", "Bytes", "Why", "What would happen");
    }
    Line("  %-12s %10s  %-36s  %s", name.c_str(), Number(Record.numbytes).c_str(),
         WhyItGoes(Record, Judged).c_str(), WhatHappens(Plan).c_str());
  }
  CsvRow({section.totals.name, name, Number(Record.numbytes), IsoDate(Record.daten),
          IsoDate(fileDate), Number(Record.numdloads), Decision(Judged, Plan),
          CsvReason(Record, Judged, Plan)});
  if (!report.recording) return 0;
  section.whys.push_back(CsvReason(Record, Judged, nullptr));
  return section.rows.size() - 1;
}

void ReportDirectoryEnd() {
  if (report.section == nullptr) return;  // a run's directory given up part-way
  Section& section = *report.section;
  const DirectoryTotals& totals = section.totals;
  Line("  Goes: %s files, %s bytes.  Stays: %s files, %s bytes.",
       Number(static_cast<std::uint64_t>(totals.goes.files)).c_str(),
       Number(totals.goes.bytes).c_str(),
       Number(static_cast<std::uint64_t>(totals.stays.files)).c_str(),
       Number(totals.stays.bytes).c_str());
  Orphans(section);
  report.directories.push_back(totals);
  std::unique_ptr<Section> done = std::move(report.section);
  for (const std::vector<std::string>& row : done->rows) CsvRow(row);
}

void RecordBegin() {
  report.recording = true;
  report.csv = OpenOutput(kRunCsvName);
  CsvHeading();
}

void RecordOutcome(std::size_t Row, const char* Decision, const std::string& Why, bool Instead) {
  if (!report.recording || report.section == nullptr || Row >= report.section->rows.size()) return;
  std::vector<std::string>& row = report.section->rows[Row];
  row[kDecisionColumn] = Decision;
  if (Instead) row[kReasonColumn] = report.section->whys[Row];
  if (!Why.empty()) row[kReasonColumn] += (row[kReasonColumn].empty() ? "" : "; ") + Why;
}

void RecordAllKept(const std::string& Why) {
  if (!report.recording || report.section == nullptr) return;
  for (std::size_t i = 0; i < report.section->rows.size(); ++i) {
    if (report.section->rows[i][kDecisionColumn] != "keep") RecordOutcome(i, "keep", Why);
  }
}

void RecordDropped() { report.section.reset(); }

void RecordEnd() {
  if (!report.recording) return;
  const bool whole = CloseOutput(report.csv, kRunCsvName);
  if (whole) Log("The run's record, one CSV row per file: %s", Where(kRunCsvName).c_str());
}

void ReportEnd() {
  Picture();
  // The sum of the directories' own totals, so that an entry /X takes off its listing counts
  // among the files that go here as it does in its directory.
  Totals goes;
  Totals stays;
  for (const DirectoryTotals& d : report.directories) {
    goes.files += d.goes.files;
    goes.bytes += d.goes.bytes;
    stays.files += d.stays.files;
    stays.bytes += d.stays.bytes;
  }
  Line("%s", "");
  Line("Run totals: %s files go (%s bytes), %s stay (%s bytes); %ld directories left alone.",
       Number(static_cast<std::uint64_t>(goes.files)).c_str(), Number(goes.bytes).c_str(),
       Number(static_cast<std::uint64_t>(stays.files)).c_str(), Number(stays.bytes).c_str(),
       report.skipped);
  const bool written = report.text != nullptr;
  report.written = CloseOutput(report.text, kReportName);
  const bool csvWritten = report.csv != nullptr;
  CloseOutput(report.csv, kCsvName);
  std::fflush(stdout);
  if (csvWritten) {
    Log("Preview made, nothing was changed: the report is %s, the rows %s",
        Where(kReportName).c_str(), Where(kCsvName).c_str());
  } else if (written) {
    Log("Preview made, nothing was changed: the report is %s", Where(kReportName).c_str());
  } else {
    Log("Preview made, nothing was changed: the report is on the screen only");
  }
}
