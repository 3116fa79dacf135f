#pragma once
// A modal seam that records what the program asked and answers from a script.
// An unscripted box answers with its Esc button (a question so answered is
// counted), an unscripted file dialog is
// cancelled; both are counted so a test can insist there were none.

#include "toolkit/Modal.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ScriptedModal : public IModal {
public:
    std::vector<MessageBoxRequest> boxes;
    std::vector<FileDialogRequest> dialogs;
    std::deque<TModalResult> answers;
    std::deque<std::optional<std::string>> files;
    int unscripted = 0;
    // Runs once while the next box is up, before it is answered.
    std::function<void()> whileAsked;

    TModalResult ShowMessageBox(const MessageBoxRequest& request) override
    {
        boxes.push_back(request);
        if (whileAsked)
            std::exchange(whileAsked, nullptr)();
        if (answers.empty()) {
            if (request.Buttons.size() > 1)   // a box with one button needs no answer
                ++unscripted;
            return Escape(request.EscapeButton);
        }
        const TModalResult answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::optional<std::string> ExecuteFileDialog(const FileDialogRequest& request) override
    {
        dialogs.push_back(request);
        if (files.empty()) {
            ++unscripted;
            return std::nullopt;
        }
        std::optional<std::string> chosen = files.front();
        files.pop_front();
        return chosen;
    }

private:
    static TModalResult Escape(TMsgDlgBtn button)
    {
        switch (button) {
        case mbYes: return mrYes;
        case mbNo: return mrNo;
        case mbCancel: return mrCancel;
        case mbOK: break;
        }
        return mrOk;
    }
};

