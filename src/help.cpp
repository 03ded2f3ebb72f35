// The help screens: the switches, then examples of command lines.
#include <cstdio>

#include "culler.h"
#include "dos.h"
#include "hostwords.h"

namespace {

// Both help screens start here: the clear comes before the title, so whatever was on the screen is
// gone once this returns. The title goes out as CenterText returns it, and the texts that follow
// open with their own newline.
void ShowTitle() {
  char title[kPathSize];
  // snprintf cuts a title that would outgrow the buffer instead of writing past it.
  std::snprintf(title, sizeof title, "%s HELP SCREEN", kTitle);
  con::Clear();
  std::fputs(CenterText(title).c_str(), stdout);
}

// The list is sized for one screen. With the title on a single line, the 21 switch lines, a blank
// line and Help's prompt fill 24 lines, and the prompt's newline puts the cursor on the 25th. One
// more switch line would scroll the title off a 25-line display. ShowUsage describes the same
// switches in its own words, so a changed switch has to be edited in both texts.
void ShowSwitches() {
  std::fputs(
      "\n/$            Create a new CLFILES.DAT file.  ARCBUILD.EXE is required.\n"
      "/2            Use file sharing routines -- good for using w/BBS up.\n"
      "/A{filename}  Create a *new* inclusion file\n"
      "/B            Turn off direct screen writes (good for DESQview)\n"
      "/C{arc.ext.}  Create a backup file for data files.\n"
      "/D{days old}  Remove files {days old} and older\n"
      "/E            Prevent processing of extended desc. files (*.EXT)\n"
      "/I{filename}  Use {filename} as inclusion file\n"
      "/L            Supress CULLER.LOG entries\n"
      "/M{path}      Move files, don't delete them, to {path}\n"
      "/N{no. d/ls}  Remove files with *fewer* than {no. d/ls}\n"
      "/O:CSV        Record what the run did in CULLRUN.CSV\n"
      "/P{:CSV}      Preview: report what would be done, change nothing\n"
      "/Q            No screen updating\n"
      "/R!           Remove file from BBS, do not delete or move\n"
      "/S            No direct screen writes\n"
      "/T            Use file's DOS date, not WWIV's file date\n"
      "/W{dr:\\path}  Use this as a work (RAM?) disk\n"
      "/X            Remove any file from WWIV that doesn't physically exist\n"
      "/Z            Process ALL dirs., regardless of inclusion file\n"
      "/?            Display this help screen, of course!\n\n",
      stdout);
}

// The numbers here are typed in, not taken from the settings: the 178 days and 12 downloads of the
// bare command repeat the defaults ShowUsage states, and must change with them. Each value stands
// right behind its letter, as in /D90.
void ShowExamples() {
  std::fputs(
      "\n\nEXAMPLES:\n\n"
      "CULLER\n"
      " -- Remove all files 178 days old and older -- fewer than 12 times downloaded\n\n"
      "CULLER /D90 /N30 /IMINE.INC\n"
      " -- Remove all files 90 days old and older than have been downloaded less than\n"
      " -- 30 times. Use MINE.INC to determine what directories to process.\n\n"
      "CULLER /MC:\\TEMP\\STORE /D356 /N100 /2\n"
      " -- Remove all files 1 year old and older with less than 100 downloads\n"
      " -- Instead of deleting the files, move to C:\\TEMP\\STORE.  Use file sharing\n\n"
      "CULLER /T /R! /N30 /D180\n"
      " -- Remove all files 180 days old and and older with fewer than 30 downloads\n"
      " -- from WWIV's database but leave in the subdirectory.  Use the file's TRUE\n"
      " -- (DOS) file date, not WWIV's to determine the age of the file.\n\n",
      stdout);
}

}  // namespace

void Help() {
  ShowTitle();
  ShowSwitches();
  std::fputs("Press any key...\n", stdout);
  // Holds the first screen until a key is pressed, since the ShowTitle that follows clears it.
  // Which key it was makes no difference. After the examples there is no wait, so they stay on the
  // screen when this returns.
  con::GetKey(false);
  ShowTitle();
  ShowExamples();
}

namespace {

// Decided at compile time from the record layout built in, so the name shown cannot disagree with
// the record size printed beside it. A size of 146 gives "culler"; every other size gives
// "culler144".
constexpr bool kGold = sizeof(UploadsRec) == 146;
constexpr const char* kProgram = kGold ? "culler" : "culler144";

}  // namespace

// Writes to stdout alone, with no screen clearing or key wait, so the output can be redirected.
void ShowVersion() {
  std::printf("%s (Culler) %s\n%s, for WWIV .DIR records of %zu bytes\n", kProgram, CULLER_VERSION,
              kTitle, sizeof(UploadsRec));
}

// Printed in three parts, because only the first and last have values to fill in. Like ShowVersion
// it neither clears the screen nor waits.
void ShowUsage() {
  std::printf(
      "usage: %s [switch ...]\n"
      "       %s --help | --version\n"
      "Trims the file areas of a WWIV BBS whose .DIR records are %zu bytes: files old\n"
      "enough and downloaded fewer times than the limit are deleted, moved, or taken\n"
      "off the listings. Start it in the BBS main directory, where CHAIN.TXT is, with\n"
      "DOS_DRIVE_C (and the other letters) naming the drives' host folders and\n"
      "COMSPEC the command processor (doscmd).\n"
      "\n",
      kProgram, kProgram, sizeof(UploadsRec));
  // Plain text through fputs, so a percent sign here would need no doubling, unlike in the printf
  // calls around it. The defaults, ranges and exit codes are copies kept by hand: 11, for one, is
  // the number disposal.cpp passes to bye when the free space for moved files cannot be told.
  std::fputs(
      "Switches: a slash and a letter, the value right behind it (/D180, not /D 180).\n"
      "  /?, /H        show the help screens\n"
      "  /$            create a new CLFILES.DAT (needs ARCBUILD.EXE)\n"
      "  /2            use file sharing (for running while the BBS is up)\n"
      "  /A{file}      write a new inclusion file listing every directory\n"
      "                (given alone: write it and stop)\n"
      "  /B, /S        no direct screen writes\n"
      "  /C{type}      back up with this archiver type (default ZIP); /C!: no backup\n"
      "  /D{days}      remove files this many days old and older (0 or more;\n"
      "                default 178)\n"
      "  /E            leave the extended descriptions (*.EXT) alone\n"
      "  /I{file}      use this inclusion file (default CULLER.INC)\n"
      "  /L            no CULLER.LOG entries from here on\n"
      "  /M{path}      move files to {path} instead of deleting them\n"
      "  /N{count}     remove only files downloaded fewer than {count} times\n"
      "                (0 to 65535; default 12)\n"
      "  /O:CSV        record what the run did, one CSV row per file, in CULLRUN.CSV\n"
      "  /P, /P:CSV    preview: report what the run would do, change nothing\n"
      "  /Q            no screen updates during the run\n"
      "  /R!           take files off the listing but leave them on disk\n"
      "  /T            judge a file's age by its date on disk, not the upload date\n"
      "  /W{d:\\path}   build the new listings in this work directory\n"
      "  /X            take every file no longer on disk off the listings (no age\n"
      "                test)\n"
      "  /Z            process all directories, regardless of the inclusion file\n"
      "Any other switch, or text after a letter that takes none (/TEST), ends Culler\n"
      "before it changes anything (31).\n"
      "\n"
      "Exit codes: 0 done; 32 done, but some listings kept their old form or some\n"
      "files could not go (the log names them); 33 preview made; 24 help shown;\n"
      "29 CLFILES.DAT made; 255 inclusion file made; 26 an interrupted run finished;\n"
      "35 stopped on request; 31 a bad argument; 1 no BBS here. Listings change only\n"
      "at 0, 32, 35, 11 and 12 (the ends of a pass) and 26 and 14 (of a crash\n"
      "recovery); every other end leaves them as they were. No end leaves a listing\n"
      "naming a file that is gone, and CULLER.LOG says why the run ended.\n",
      stdout);
  // The program name is passed along so that the pointer to the manual suits this build. The
  // returned string lives until printf is done with it.
  std::printf("Every code, every switch in full: %s\n", hostwords::ReadManual(kProgram).c_str());
}
