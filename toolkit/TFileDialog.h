#pragma once
// The open and save dialogs. Each remembers the path last confirmed in it
// and proposes it the next time.

#include "toolkit/Classes.h"

#include <QString>

#include <set>
#include <string>

enum TOpenOption { ofHideReadOnly, ofEnableSizing, ofOverwritePrompt, ofPathMustExist, ofFileMustExist };
using TOpenOptions = std::set<TOpenOption>;

class TFileDialog : public TComponent {
public:
    QString Title;
    QString Filter;          // "description|pattern"
    int FilterIndex = 0;
    TOpenOptions Options{ofHideReadOnly, ofEnableSizing};
    std::string FileName;    // full path, in the file system's encoding

    // Shows the dialog modally, through its form's application; true when a
    // path was confirmed.
    bool Execute();

protected:
    explicit TFileDialog(bool save) : save(save) {}

private:
    bool save;
};

class TOpenDialog : public TFileDialog {
public:
    TOpenDialog() : TFileDialog(false) {}
};

class TSaveDialog : public TFileDialog {
public:
    TSaveDialog() : TFileDialog(true) {}
};
