// The first-run agreement: the sysop confirms once, by typing YES, that the program deletes
// files. The confirmation is remembered by the marker file in the BBS main directory.
#include <cstdio>
#include <cstring>

#include "culler.h"
#include "dos.h"

namespace {

void ShowWelcome() {
  con::Clear();
  std::printf("Welcome to %s, a utility to help keep the files on your hard drive\n", kTitle);
  std::fputs(
      "trimmed down to size by deleting old files from your BBS.  This is done by\n"
      "checking the age of the file and the number of times it has been downloaded\n"
      "against values that you can pass to the program via the command line or by\n"
      "using the default values.  It will not attempt to remove or move files that\n"
      "are located on CD-ROM drives.  It will keep a log of all file activity.  You\n"
      "can even have it move the files to a storage directory instead of letting this\n"
      "program simply delete them.\n\n"
      "Type Culler /? for help.\n\n",
      stdout);
  std::printf("%s, %s\n", kTitle, kCredit);
  std::fputs("Newer versions are posted in the Culler file area of the Kestrel Landing BBS.\n\n",
             stdout);
  std::fputs(
      "DO YOU UNDERSTAND THAT THIS PROGRAM WILL *DELETE* FILES? Type YES at the\n"
      "prompt if you understand. -> ",
      stdout);
}

// The marker's content is never read back; only its existence counts. When it cannot be made,
// the screen simply comes again at the next start.
void WriteMarker() {
  std::FILE* marker = dos::OpenStream(kFirstRunMarker, "wb");
  if (marker == nullptr) return;
  std::fprintf(marker, "%s, %s\n", kTitle, kCredit);
  std::fclose(marker);
}

}  // namespace

void StartUp() {
  ShowWelcome();
  const std::string answer = input(4, 0);
  std::fputs("\n", stdout);
  if (answer != "YES") {
    std::fputs(
        "\nYou did not type YES.  This program will not run until you do.  After you\n"
        "do, you'll not be bothered with this again.\n\n",
        stdout);
    // Unattended (cron, a pipe) nobody could have typed it: the sysop must start it by hand once.
    if (!con::IsTerminal()) {
      char here[kPathSize] = "the BBS main directory";
      dos::GetCurrentDir(here, sizeof here);
      Tell(
          "The first-run agreement has never been accepted here: start Culler once by hand in %s "
          "and type YES.",
          here);
    }
    bye(8, "Failed agreement.");
  }
  std::fputs("\n[To view this screen again, delete CULLER.XXX in your main BBS directory.]\n\n",
             stdout);
  WriteMarker();
  std::fputs("Press any key to run program!\n\n", stdout);
  con::GetKey(false);
}
