#pragma once
// Everything modal the program shows goes through one seam: the message
// boxes, the error report and the file dialogs. The application holds the
// implementation; tests install a scripted one.

#include <QString>

#include <optional>
#include <string>
#include <vector>

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel };
using TMsgDlgButtons = std::vector<TMsgDlgBtn>;

enum TModalResult { mrNone, mrOk, mrCancel, mrYes, mrNo };

struct MessageBoxRequest {
    QString Caption;
    QString Text;
    TMsgDlgType Type = mtCustom;        // the icon; mtCustom has none
    TMsgDlgButtons Buttons;             // left to right
    TMsgDlgBtn DefaultButton = mbOK;    // has the focus and answers Enter
    TMsgDlgBtn EscapeButton = mbOK;     // answers Esc and the close box
};

enum class FileDialogKind { Open, Save };

struct FileDialogRequest {
    FileDialogKind Kind = FileDialogKind::Open;
    QString Title;
    QString FilterDescription;   // the one filter entry
    QString FilterPattern;
    std::string FileName;        // proposed path, in the file system's encoding
    bool OverwritePrompt = false;
    bool FileMustExist = false;
    bool PathMustExist = false;
};

class IModal {
public:
    virtual ~IModal() = default;
    // Returns the answer: the result of the button chosen.
    virtual TModalResult ShowMessageBox(const MessageBoxRequest& request) = 0;
    // Returns the chosen full path, or nothing when cancelled or failed.
    virtual std::optional<std::string> ExecuteFileDialog(const FileDialogRequest& request) = 0;
};
