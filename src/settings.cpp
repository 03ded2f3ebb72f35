// The run settings, their defaults, the switch parser and the settings report.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "culler.h"
#include "dos.h"

// Keeps the run's settings in globals and turns the command line into them. CheckArguments goes
// over the raw arguments first and ends the program at the first bad one, before a switch has
// acted. SetDefaults then has to come before ReadSwitches, which hands the arguments from left to
// right to ReadSwitch; that finds the letter in kSwitches and calls its handler, which sets
// globals or ends the program through bye. A handler sees what earlier switches have set, so their
// order can matter. SettingsReport logs the outcome.
std::FILE* LogFile = nullptr;
// Bytes of the files that remain, while TotalBytes counts those removed; the shutdown report
// shifts both right by 10, so 2048 is shown as 2k.
std::uint64_t TotalRbytes = 0;
std::uint64_t TotalBytes = 0;
char WorkDrive[kPathSize] = "";
char ExtFile[kHostPathSize] = "";
// Counts only while MoveFile is set. Recovery fills both from the crash marker instead of from /M.
char MovePath[kPathSize] = "";
char DataFile[kHostPathSize] = "";
// Either empty or ending in a separator, because file names are appended to it directly.
char DataDir[kHostPathSize] = "";
char InclusionFile[kInclusionNameSize] = "";
std::int32_t TotalRemaining = 0;
std::int32_t TotalFiles = 0;
std::int64_t DaysOld = 0;
unsigned char DoAll = 0;
unsigned char RemoveNA = 0;
unsigned char ExtProc = 0;
unsigned char Quiet = 0;
unsigned char DIRECT = 0;
unsigned char TrueDate = 0;
unsigned char NoRemove = 0;
unsigned char MoveFile = 0;
unsigned char Share = 0;
std::uint16_t DownLoads = 0;
unsigned char OkLogEntry = 0;
unsigned char Preview = 0;
unsigned char PreviewCsv = 0;
unsigned char RunCsv = 0;

// Text that does not fit is cut to size - 1 characters and still terminated: "CULLER.INC" into 8
// bytes gives "CULLER.". The memmove allows source and target to overlap.
void CopyText(char* target, std::size_t size, const char* source) {
  if (size == 0) return;
  const std::size_t length = std::min(std::strlen(source), size - 1);
  std::memmove(target, source, length);
  target[length] = '\0';
}

// Sets only what differs from the zero initialisers above, plus two counters. Flags such as DoAll
// or Preview are not reset, and a call after ReadSwitches would overwrite /D, /N, /C and /I.
void SetDefaults(char* ArcName) {
  ExtProc = 1;
  DIRECT = 1;
  OkLogEntry = 1;
  DownLoads = 12;
  DaysOld = 178;
  CopyText(ArcName, kArcNameSize, "ZIP");
  TotalRemaining = 0;
  TotalFiles = 0;
  CopyText(InclusionFile, "CULLER.INC");
}

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// One switch as the parser sees it: the letter after the slash and the rest of the argument.
struct Argument {
  const char* text;     // the whole (upper-cased, cut) argument
  const char* value;    // everything after the letter; may be empty
  const char* asTyped;  // the value in the letter case it was typed in
  int NumberParameters;
  char* ArcName;
};

bool HasValue(const Argument& a) { return a.value[0] != '\0'; }

void ShowHelp(const Argument&) { ShowHelpScreens(); }

// Both outcomes end in bye, so switches typed after /$ are not acted on. Code 29 counts as an
// ordinary end, while 28 is also told on the standard error.
void RebuildArchiverTable(const Argument&) {
  Log("/$ switch (Create new CLFILES.DAT file)");
  dos::Remove(kArchiverTable);
  if (ArcBuild()) bye(29, "No error.  Created CLFILES.DAT!");
  bye(28, "Error creating CLFILES.DAT file!");
}

void UseSharing(const Argument&) {
  Share = 1;
  Log("/2  -- Attempting file sharing.");
  // The request is taken back when share_installed returns 0; the log line above then stands for
  // the attempt only.
  if (share_installed() == 0) Share = 0;
}

void MakeInclusion(const Argument& a) {
  if (HasValue(a)) CopyText(InclusionFile, a.value);
  if (Preview) {
    Log("/A  -- Preview: %s is left as it is; the report shows what /A would write.",
        InclusionFile);
  } else {
    Log("/A  -- Creating %s as new inclusion file.", InclusionFile);
  }
  CreateInclusion(InclusionFile);
  // The count includes the program name: "culler /A" gives 2 and ends here, while "culler /A /Z"
  // gives 3 and goes on to the next switch.
  if (a.NumberParameters < 3) bye(255, "Normal exit -- no error.");
}

void NoDirectWritesB(const Argument&) {
  DIRECT = 0;
  Log("/B  -- Turn off direct screen writes.");
}

void NoDirectWritesS(const Argument&) {
  DIRECT = 0;
  Log("/S  -- Turn off direct screen writes.");
}

void ChooseArchiver(const Argument& a) {
  if (!HasValue(a)) {
    Log("/C  -- Used this switch, no archiver specified, using ZIP!");
  } else if (a.value[0] == '!') {
    // An empty name is how "no archiver" is recorded; text after the ! is not looked at.
    a.ArcName[0] = '\0';
    Log("/C! -- Disable all archive backups.");
  } else {
    CopyText(a.ArcName, kArcNameSize, a.value);
    Log("/C  -- Backing up data files using %s", a.ArcName);
  }
}

// The digits of a count, read in full; a count past `limit` reads as `limit`. Anything before
// the digits but a plus sign has been refused by CheckArguments.
std::uint64_t ReadCount(const char* text, std::uint64_t limit) {
  if (*text == '+') ++text;
  std::uint64_t count = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    const auto digit = static_cast<std::uint64_t>(*text - '0');
    // Tests before multiplying, so count cannot overflow. With limit 65535 and count 6553, a digit
    // 5 passes (65530 / 10 = 6553) and gives 65535, but a digit 6 gives 6552 and returns the
    // limit. The limit must be at least 9, or limit - digit would wrap.
    if (count > (limit - digit) / 10) return limit;
    count = count * 10 + digit;
  }
  return count;
}

void SetDaysOld(const Argument& a) {
  if (HasValue(a)) DaysOld = static_cast<std::int64_t>(ReadCount(a.value, kMostDays));
  if (NoFileOldEnough()) {
    Log("/D  -- Removing file(s) older than any time stamp: no file is old enough.");
    return;
  }
  // The months are a whole-number division by 29, so the default of 178 days is shown as 6.
  Log("/D  -- Removing file(s) %lld days (approx %lld months) old and older.",
      static_cast<long long>(DaysOld), static_cast<long long>(DaysOld / 29));
}

void NoExtendedDescriptions(const Argument&) {
  ExtProc = 0;
  Log("/E  -- Turning off extended description processing.");
}

void SetInclusionFile(const Argument& a) {
  if (HasValue(a)) CopyText(InclusionFile, a.value);
  Log("/I  -- Using %s as the inclusion filename.", InclusionFile);
}

void DisableLog(const Argument&) {
  // Logged before OkLogEntry is cleared, so that this last line still goes out under the old
  // setting.
  Log("/L  -- Disabling CULLER.LOG entries now.");
  OkLogEntry = 0;
}

void SetMovePath(const Argument& a) {
  if (!HasValue(a)) {
    Log("ERROR: /M switch used  -- no path specified.");
    return;
  }
  MoveFile = 1;
  // A host path ("/srv/bbs/Old Files") is named in the log and messages as the sysop typed it.
  CopyText(MovePath, a.asTyped);
  const std::size_t length = std::strlen(MovePath);
  if (MovePath[length - 1] == '\\') MovePath[length - 1] = '\0';
  Log("/M  -- Moving files to %s -- not deleting them.", MovePath);
}

void SetDownLoads(const Argument& a) {
  // The limit is applied before the cast, so the 16-bit field cannot wrap round to a small count.
  if (HasValue(a)) DownLoads = static_cast<std::uint16_t>(ReadCount(a.value, kMostDownloads));
  Log("/N  -- File(s) with less that %d downloads will be %s.", static_cast<int>(DownLoads),
      MoveFile ? "moved" : "deleted");
}

void PreviewRun(const Argument& a) {
  // Set before the value is looked at, so a mistyped form such as /P:CVS still gives a preview and
  // not a real run.
  Preview = 1;
  if (!HasValue(a)) {
    Log("/P  -- Preview: report what the run would do, change nothing.");
  } else if (std::strcmp(a.value, ":CSV") == 0 || std::strcmp(a.value, "CSV") == 0) {
    PreviewCsv = 1;
    Log("/P:CSV -- Preview, with one CSV row per file in CULLER.CSV.");
  } else {
    Log("ERR: /P%s is no form of the report, making the readable one.", a.value);
  }
}

void RecordRun(const Argument&) {
  // Leaves RunCsv at 0 in a preview. The value is not tested here because CheckArguments has
  // already refused forms other than CSV and :CSV; a bare /O is accepted.
  if (Preview) {
    Log("/O:CSV -- Preview: no CULLRUN.CSV (/P:CSV writes the preview's rows in CULLER.CSV).");
    return;
  }
  RunCsv = 1;
  Log("/O:CSV -- Recording what the run does, one CSV row per file, in CULLRUN.CSV.");
}

void QuietScreen(const Argument&) {
  Quiet = 1;
  Log("/Q  -- Turn off screen updating.");
}

void KeepFiles(const Argument& a) {
  if (a.value[0] != '!') bye(19, "/R  -- Switch used improperly, the ! was left out.");
  NoRemove = 1;
  Log("/R! -- Do not remove, or delete, files from subdirectory.");
}

void UseTrueDate(const Argument&) {
  TrueDate = 1;
  Log("/T  -- Use the file's true (DOS) file date, not WWIV's.");
}

void SetWorkDrive(const Argument& a) {
  // Searches the whole argument, so /WD: sets "D:", while /WD or a bare /W keeps the drive already
  // set.
  if (std::strchr(a.text, ':') == nullptr) {
    Log("ERR: /W switch is missing a : using %s as work drive", WorkDrive);
    return;
  }
  CopyText(WorkDrive, a.value);
  Log("/W  -- Using %s as the work drive.", WorkDrive);
}

void RemoveMissing(const Argument&) {
  RemoveNA = 1;
  Log("/X  -- Removing all N/A files from WWIV.");
}

void SelectAll(const Argument&) {
  DoAll = 1;
  Log("/Z  -- Processing ALL directories, no inclusion file used!");
}

struct SwitchRule {
  char letter;
  void (*act)(const Argument&);
};

// Letters must be upper case and appear once, since ReadSwitch compares upper-cased text and stops
// at the first match. KnownLetter reads this table too, so a new entry is accepted by
// CheckArguments at once; if it takes no value, its letter must also be added to TakesNoValue.
constexpr SwitchRule kSwitches[] = {
    {'?', ShowHelp},         {'$', RebuildArchiverTable},
    {'2', UseSharing},       {'A', MakeInclusion},
    {'B', NoDirectWritesB},  {'C', ChooseArchiver},
    {'D', SetDaysOld},       {'E', NoExtendedDescriptions},
    {'I', SetInclusionFile}, {'L', DisableLog},
    {'M', SetMovePath},      {'N', SetDownLoads},
    {'O', RecordRun},        {'P', PreviewRun},
    {'Q', QuietScreen},      {'R', KeepFiles},
    {'S', NoDirectWritesS},  {'T', UseTrueDate},
    {'W', SetWorkDrive},     {'X', RemoveMissing},
    {'Z', SelectAll},
};

void UpperCase(char* text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // accented characters can have where char is signed.
  for (; *text != '\0'; ++text)
    *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

// The other spellings of /? a user tries, -? of DOS and /H or /HELP (any case): they show the
// help screens too. (--help and -h print the usage before start-up, and never reach the
// switches.)
bool AsksForHelp(const char* argument) {
  char upper[8] = "";
  // Keeps the copy below within its buffer and leaves room for the terminator; the longest
  // spelling, /HELP, has 5 characters.
  if (std::strlen(argument) >= sizeof upper) return false;
  for (std::size_t i = 0; argument[i] != '\0'; ++i) {
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(argument[i])));
  }
  return std::strcmp(upper, "-?") == 0 || std::strcmp(upper, "/H") == 0 ||
         std::strcmp(upper, "/HELP") == 0;
}

// The switches that are the letter alone: any text after it is a switch the program does not
// know (/TEST is no /T). /R takes its ! and nothing more.
bool TakesNoValue(char letter) { return std::strchr("?$2BELQSTXZ", letter) != nullptr; }

bool KnownLetter(char letter) {
  return letter != '\0' &&
         std::any_of(std::begin(kSwitches), std::end(kSwitches),
                     [letter](const SwitchRule& rule) { return rule.letter == letter; });
}

// An optional plus sign and decimal digits, nothing else.
bool IsCount(const char* text) {
  if (*text == '+') ++text;
  // Refuses an empty text and a plus sign alone, which ReadCount would both read as 0.
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

void ReadSwitch(char* argument, int NumberParameters, char* ArcName) {
  // A writable array, because UpperCase changes the argument in place and must not touch a string
  // literal.
  char help[] = "/?";
  if (AsksForHelp(argument)) argument = help;
  char typed[kPathSize];
  // Has to be copied before UpperCase runs. For /M/srv/Old the handler then gets value "/SRV/OLD"
  // and asTyped "/srv/Old".
  CopyText(typed, argument);
  UpperCase(argument);
  char work[kPathSize];
  CopyText(work, argument);
  if (work[0] != '/' || work[1] == '\0') {
    if (work[0] == '/') Log("%-3s -- Unknown switch, ignored.", work);
    return;
  }
  // The test above guarantees two characters, so work + 2 points at the terminator at the
  // furthest. These pointers lead into local buffers, so a handler must copy what it wants to
  // keep.
  const Argument a{work, work + 2, typed + 2, NumberParameters, ArcName};
  for (const SwitchRule& rule : kSwitches) {
    if (rule.letter == work[1]) {
      rule.act(a);
      return;
    }
  }
  Log("%-3s -- Unknown switch, ignored.", work);
}

// Ends before anything is changed; bye tells why on the standard error, once.
[[noreturn]] void RefuseArgument(const char* why, const char* argument) {
  // The argument is passed as data and not as the format, so a percent sign typed by the user is
  // printed as it is.
  bye(kBadArgument, "%s: %s", why, argument);
}

const char* OnOff(unsigned char flag) { return flag ? "ON" : "OFF"; }

}  // namespace

void CheckArguments(int NumberParameters, char** Switch) {
  for (int i = 1; i < NumberParameters; ++i) {
    const char* argument = Switch[i];
    // Must come before the tests below, which would refuse -? for its missing slash and /HELP for
    // its unlisted letter.
    if (AsksForHelp(argument)) continue;
    if (argument[0] != '/') {
      RefuseArgument("Not a switch (switches begin with /, values follow without a blank)",
                     argument);
    }
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(argument[1])));
    // For a lone slash, argument + 2 would point past the terminator, so the value is an empty
    // text instead.
    const char* value = argument[0] == '/' && argument[1] != '\0' ? argument + 2 : "";
    // A switch guessed at (/h, /V, /test) must not run a cull nobody asked for.
    if (!KnownLetter(letter)) RefuseArgument("Unknown switch (/? shows the switches)", argument);
    // Needs the KnownLetter test first, because strchr also finds a null letter. /R without its !
    // passes here and is ended by KeepFiles.
    if ((TakesNoValue(letter) && value[0] != '\0') ||
        (letter == 'R' && value[0] == '!' && value[1] != '\0')) {
      RefuseArgument("Unknown switch: it takes no text after its letter (/? shows the switches)",
                     argument);
    }
    if (letter == 'O' && UpperAscii(value) != ":CSV" && UpperAscii(value) != "CSV") {
      RefuseArgument("Not a form of the run's record (/O:CSV)", argument);
    }
    if (value[0] == '\0') continue;  // an empty value keeps the default
    if (letter == 'D' && !IsCount(value)) {
      RefuseArgument("Not a number of days (0 or more)", argument);
    }
    // Reads with the widest limit on purpose: limited to kMostDownloads, 70000 would come back as
    // 65535 and pass. /D has no such test, and SetDaysOld cuts it to kMostDays.
    if (letter == 'N' && (!IsCount(value) || ReadCount(value, UINT64_MAX) > kMostDownloads)) {
      RefuseArgument("Not a number of downloads (0 to 65535)", argument);
    }
  }
}

bool HelpAsked(int NumberParameters, char** Switch) {
  for (int i = 1; i < NumberParameters; ++i) {
    // /? is compared separately, because AsksForHelp knows only the other spellings.
    if (std::strcmp(Switch[i], "/?") == 0 || AsksForHelp(Switch[i])) return true;
  }
  return false;
}

void ShowHelpScreens() {
  Log("/?  -- Display the help screens, normal exit.");
  Help();
  bye(24, "Normal exit - no error.");
}

void ReadSwitches(int NumberParameters, char** Switch, char* ArcName) {
  // Starts at 1 to skip the program name. A repeated switch overrides the earlier one: /D30 /D60
  // leaves 60.
  for (int i = 1; i < NumberParameters; ++i) ReadSwitch(Switch[i], NumberParameters, ArcName);
}

bool PreviewAsked(int NumberParameters, char** Switch) {
  for (int i = 1; i < NumberParameters; ++i) {
    const char* argument = Switch[i];
    // Looks at both cases because the arguments may not have been upper-cased yet. Preview itself
    // is not set here.
    if (argument[0] == '/' && (argument[1] == 'P' || argument[1] == 'p')) return true;
  }
  return false;
}

// Compares whole days, so DaysOld need not be multiplied. If date_to_daten gives 1000000000, that
// is 11574 days: a limit of 11574 is false and 11575 is true.
bool NoFileOldEnough() { return DaysOld > date_to_daten() / kSecondsPerDay; }

void SettingsReport() {
  Debug("Extended description processing is: %s (%d)", OnOff(ExtProc), static_cast<int>(ExtProc));
  Debug("Remove N/A files is: %s (%d)", OnOff(RemoveNA), static_cast<int>(RemoveNA));
  Debug("Processing ALL dirs is: %s (%d)", OnOff(DoAll), static_cast<int>(DoAll));
  // With /X the age and download limits are left out of the report.
  if (RemoveNA != 0) return;
  // 64-bit: in 32 bits a limit of 24856 days or more would wrap negative.
  Debug("DaysOld (/D, in seconds) is %lld", static_cast<long long>(DaysOld * kSecondsPerDay));
  if (NoFileOldEnough()) {
    Log(">>> Using these parameters: no file is old enough, %d times d/l'ed",
        static_cast<int>(DownLoads));
    return;
  }
  Log(">>> Using these parameters: %lld days old and older, %d times d/l'ed",
      static_cast<long long>(DaysOld), static_cast<int>(DownLoads));
}
