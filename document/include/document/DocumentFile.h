#pragma once
// The document's file: Open and Save, each one protocol that returns what
// happened, and the identity of what was last read or written, which a
// save compares the file with.
//
// Save: resolve the name (SaveTarget), compare what it gives with what was
// read or written last, ask the caller where another program has been at
// it (No: declined, nothing written), choose a way and write (ZapiszLinie),
// verify what the disk shows. Yes holds for the file it was asked about:
// whatever the name gives by the write that is not that file is asked about
// anew. A failure after the write still leaves the file's state recorded.
//
// Open: read the file whole (Wczytaj), hand the text to the caller to put
// in place, look for a copy an interrupted save left, close the file.
//
// Nothing here throws for a failure of the file system: it is in the result.

#include "document/EInOutError.h"
#include "document/FileIdentity.h"
#include "platform/EditorText.h"
#include "platform/TextSpans.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// What a save asks of its caller.
class SaveQuestions {
public:
    // Another program has been at the file since it was read or written:
    // may the save write over it?
    virtual bool MayReplaceChanged() = 0;
    // The write begins (true) and has ended (false).
    virtual void Writing(bool writing) = 0;

protected:
    ~SaveQuestions() = default;
};

struct SaveResult {
    enum class Outcome {
        Saved,             // the text is in the file
        Declined,          // the caller said No: nothing written
        SavedButReported,  // the text is in the file, but `failure` is to be told
        Failed,            // `failure`: the document's file does not hold the text
    };
    Outcome outcome = Outcome::Saved;
    std::optional<EInOutError> failure;

    bool Saved() const { return outcome == Outcome::Saved || outcome == Outcome::SavedButReported; }
};

struct OpenResult {
    enum class Outcome {
        Read,    // the text was put in place
        Failed,  // nothing was put in place
    };
    Outcome outcome = Outcome::Read;
    // Failed: what the user is told, as an I/O failure (`failure`) or, for a
    // text too long or memory short, as a message of its own.
    std::optional<EInOutError> failure;
    std::string message;
    // Failed: the name stays the document's, as nothing is there to lose (a
    // save creates it); otherwise a file that could not be read whole must
    // not stay the document's name, or Save would put the little typed since
    // in its place.
    bool keepsName = false;
    // Read: where a save killed on the way left the old content, or empty.
    std::string copyLeft;
    // Read: the close failed once the text was in place; only to be told.
    std::optional<EInOutError> closeFailure;
};

class DocumentFile {
public:
    // Writes `text` to `path` (bytes in the file system's encoding).
    SaveResult Save(const std::string& path, const TextSpans& text, SaveQuestions& questions);

    // Reads `path` and gives its text to `place`, whose failure (a text the
    // area cannot hold) is the Open's. `maxLength` as for Wczytaj.
    OpenResult Open(const std::string& path, std::size_t maxLength, const std::function<void(EditorText)>& place);

    // Nothing is known of the file any more (a new document, a path chosen
    // anew): the next save asks nothing.
    void Forget() { identity = FileIdentity(); }

private:
    FileIdentity identity;
};
