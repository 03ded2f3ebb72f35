// The help screens: the switches, then examples of command lines.
#include <cstdio>

#include "culler.h"
#include "dos.h"

namespace {

void ShowTitle() {
  char title[kPathSize];
  std::snprintf(title, sizeof title, "%s HELP SCREEN", kTitle);
  con::Clear();
  std::fputs(CenterText(title).c_str(), stdout);
}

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

void ShowExamples() {
  std::fputs(
      "\n\nEXAMPLES:\n\n"
      "CULLER\n"
      " -- Remove all files 6 months old and older -- less than 12 times downloaded\n\n"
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
  con::GetKey(false);
  ShowTitle();
  ShowExamples();
}

void ShowVersion() {
  constexpr bool kGold = sizeof(UploadsRec) == 146;
  std::printf("%s (Culler) %s\n%s, for WWIV .DIR records of %zu bytes\n",
              kGold ? "culler" : "culler144", CULLER_VERSION, kTitle, sizeof(UploadsRec));
}
