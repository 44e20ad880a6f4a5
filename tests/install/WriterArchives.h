#pragma once
#include "tests/support/Snapshot.h"

#include <string>

// The archives of one small update that scripts/writer-archives.sh packs with
// each common zip writer, in tests/install/writers.

// The bytes of one of them, by its file name there; empty when it cannot be read.
std::string WriterArchiveBytes(const std::string& file);
// The update's large file, data/levels.dat.
std::string WriterLevels();
// Adds to a game folder's snapshot what installing the update makes of it.
void AddWriterUpdate(TSnapshot& snapshot);
