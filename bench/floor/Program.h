#pragma once
// The program's open and save, as the window runs them, without the window:
// the reader, the text placed in a fresh editing core, and the writer taking
// the core's text.

#include <memory>
#include <string>

class TextCore;

std::unique_ptr<TextCore> Open(const std::string& path);

void Save(const TextCore& core, const std::string& path);
