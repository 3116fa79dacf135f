/*
 * Builds a file dialog request from the dialog's fields, shows it through the host's modal seam
 * and keeps the confirmed path.
 */
#include "toolkit/TFileDialog.h"

#include "toolkit/FormHost.h"

bool TFileDialog::Execute()
{
    FileDialogRequest request;
    request.Kind = save ? FileDialogKind::Save : FileDialogKind::Open;
    request.Title = Title;
    // Only the first bar splits: "Text|*.txt" gives "Text" and "*.txt"; with no bar the whole
    // filter is the description and the pattern is "*".
    const qsizetype bar = Filter.indexOf(QLatin1Char('|'));
    request.FilterDescription = bar < 0 ? Filter : Filter.left(bar);
    request.FilterPattern = bar < 0 ? QStringLiteral("*") : Filter.mid(bar + 1);
    request.FileName = FileName;
    request.OverwritePrompt = Options.count(ofOverwritePrompt) != 0;
    request.FileMustExist = Options.count(ofFileMustExist) != 0;
    request.PathMustExist = Options.count(ofPathMustExist) != 0;

    IFormHost* const host = Host();
    if (!host)
        return false;
    const std::optional<std::string> chosen = host->Modal().ExecuteFileDialog(request);
    if (!chosen)
        return false;
    FileName = *chosen;
    return true;
}
