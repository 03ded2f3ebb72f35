// The directory pass on the sandbox tree, and what must hold after it whatever the input: the
// data directory untouched, every rebuilt listing whole and made only of the old one's entries,
// and no file deleted while an entry that stays lists it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

// The sample tree the pass targets start from: three directories (GAMES, UTILS, TEXTS) of a few
// files each, written once; Restore puts its data files, its listed files and the inclusion file
// back as they were and clears the work drive and the storage folder.
void EnterSampleTree();
void Restore();

// Settings for one input: the bits of `flags` turn on /T, /X, /E, /R!, /Z, /N255, /D0 and a move
// into storage (/M) in that order. The inputs carry them in a byte that the program itself never
// reads: a trailing part of a record, which the readers of DIRS.DAT and .DIR leave aside.
void ApplyFlags(std::uint8_t flags);
std::uint8_t TrailingFlags(std::string_view input, std::size_t recordSize);

// Runs the pass over the sandbox and checks the properties above for every rebuilt listing, and
// that every file an entry still lists (in a rebuilt listing, or in that of a directory not
// selected) is still in its folder, whichever directories of DIRS.DAT share that folder. Returns
// the exit code the pass ended with.
int PassAndCheck();

}  // namespace fuzz
