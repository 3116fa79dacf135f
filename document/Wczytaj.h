#pragma once
// The reader: a document file into the editor text.
//
// LF ends a line and CR LF is one break; any other CR is dropped; Ctrl+Z
// ends the file; a break at the very end opens no new line. Lines are
// recoded from the file and joined with CR LF. Every failure is EInOutError.

#include "document/Descriptor.h"

#include <string>

// The file the reader leaves open for its caller, who closes it once the
// text is in place. Closing reports its failure; dropping it closes quietly.
using OtwartyPlik = Descriptor;

// Reads the file at `path` (bytes in the file system's encoding) and returns
// the editor text; on success the file is left open in `plik`. On failure
// nothing is handed over and the file is closed.
std::string Wczytaj(const std::string& path, OtwartyPlik& plik);
