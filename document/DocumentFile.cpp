/*
 * Opens and saves the text of one document file, keeping the identity of the file last read or
 * written so that a save can tell when the file was changed by others. Save builds a fresh target
 * on each pass, asks before writing over a changed or moved file, and records the new identity
 * unless the write failed before it began. Open reads the text, hands it to the caller's place
 * callback, then checks for a copy left by a killed save and closes the file. I/O failures of
 * either come back in the result.
 */
#include "document/DocumentFile.h"

#include "document/Copies.h"
#include "document/SaveTarget.h"
#include "document/Wczytaj.h"
#include "document/ZapiszLinie.h"
#include "platform/MemoryRoom.h"

#include <exception>
#include <new>
#include <utility>

namespace {

SaveResult Failed(const EInOutError& failure)
{
    return {SaveResult::Outcome::Failed, failure};
}

// The write's end as the caller hears it.
SaveResult Told(const WriteResult& written)
{
    if (!written.failure)
        return {};
    // Where the text reached the file but a failure was still reported, the caller hears that the
    // save stands.
    return {written.saved ? SaveResult::Outcome::SavedButReported : SaveResult::Outcome::Failed, written.failure};
}

OpenResult NotRead(const std::string& message, bool keepsName, std::optional<EInOutError> failure = std::nullopt)
{
    OpenResult result;
    result.outcome = OpenResult::Outcome::Failed;
    result.failure = std::move(failure);
    result.message = message;
    result.keepsName = keepsName;
    return result;
}

}  // namespace

SaveResult DocumentFile::Save(const std::string& path, const TextSpans& text, SaveQuestions& questions)
{
    FileIdentity expected = identity;
    bool ask = false;
    try {
        for (;;) {
            const SaveTarget target(path, expected);
            // After a Moved write, `ask` forces the question even when the new target finds no
            // change.
            if (ask || target.ChangedByOthers()) {
                if (!questions.MayReplaceChanged())
                    return {SaveResult::Outcome::Declined, std::nullopt};
                // Accepting makes the found file the expected one, so the next pass writes instead
                // of asking again.
                expected = target.Found();
                ask = false;
                continue;
            }
            questions.Writing(true);
            const WriteResult written = ZapiszLinie(target, text);
            questions.Writing(false);
            if (written.kind == WriteResult::Kind::Moved) {
                ask = true;
                continue;
            }
            // A write that failed before it began left the file as it was, so the old identity
            // still holds.
            if (written.kind != WriteResult::Kind::FailedBefore)
                identity = written.now;
            return Told(written);
        }
    } catch (const EInOutError& e) {
        // Writing(true) may already have been announced when the throw came.
        questions.Writing(false);
        return Failed(e);
    }
}

OpenResult DocumentFile::Open(const std::string& path, std::size_t maxLength,
                              const std::function<void(EditorText)>& place)
{
    identity = NoFileIdentity();  // a file that turns up where none was is asked about
    OtwartyPlik file;
    try {
        EditorText text = WczytajTekst(path, file, maxLength);
        identity = file.Identity;
        place(std::move(text));
    } catch (const EInOutError& e) {
        // The name is kept only when the failure says the file is missing.
        return NotRead(e.what(), e.IsMissing(), e);
    } catch (const std::bad_alloc&) {
        return NotRead(kOutOfMemory, false);  // its own words mean nothing to a user
    } catch (const std::exception& e) {
        return NotRead(e.what(), false);      // the text too long, above all
    }
    OpenResult result;
    // The check is made while the file is still open, against its descriptor.
    result.copyLeft = CopyLeftOf(path, file.Get());
    try {
        file.Close();
    } catch (const EInOutError& e) {
        // The text is already placed, so a failed close is reported beside a successful open.
        result.closeFailure = e;
    }
    return result;
}
