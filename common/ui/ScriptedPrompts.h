#pragma once
// The prompts of a test: answers are queued before the action, every box shown is
// recorded. Constructing one installs it; destroying it puts the real dialogs back.
// An empty queue answers No / Cancel / no file.
#include <QPrinter>
#include <deque>
#include <vector>

#include "common/ui/LinkLost.h"
#include "common/ui/Prompts.h"

class ScriptedPrompts : public Prompts {
public:
    struct Shown {
        enum Kind { Message, Question, Input, OpenFile, SaveFile, Printer, Folder } kind;
        QString text;   // message, question or input prompt; printer: the document name
        QString title;
        MessageIcon icon = MessageIcon::None;
        bool masked = false;
        QString folder;  // file dialogs: the folder the dialog starts in
        QString selectedFilter;  // open dialogs: the filter entry chosen at first
        QWidget* owner = PromptOwner();  // the window the real box would be parented to
    };

    ScriptedPrompts() {
        SetPrompts(this);
        ForgetLinkLostReport();  // a test's lost drive is its own
    }
    ~ScriptedPrompts() override { SetPrompts(nullptr); }

    std::deque<bool> answers;                   // Ask
    std::deque<std::optional<QString>> inputs;  // InputText
    std::deque<QString> files;                  // OpenFileName / SaveFileName / FolderName
    std::deque<QString> printers;               // SetUpPrinter: a PDF file to print to; empty = Cancel
    std::vector<Shown> shown;
    int cancelProgressAtStep = -1;     // CancelProgress: stop a long operation at this step
    std::vector<QString> progressSeen; // titles of the long operations that reported steps

    const Shown& Last() const { return shown.back(); }
    std::vector<QString> Messages() const {
        std::vector<QString> out;
        for (const auto& s : shown)
            if (s.kind == Shown::Message) out.push_back(s.text);
        return out;
    }

    void ShowMessage(const QString& text, const QString& title, MessageIcon icon) override {
        shown.push_back({Shown::Message, text, title, icon, false, {}, {}});
    }
    bool Ask(const QString& text, const QString& title, MessageIcon icon) override {
        shown.push_back({Shown::Question, text, title, icon, false, {}, {}});
        return Take(answers, false);
    }
    std::optional<QString> InputText(const QString& title, const QString& prompt, const QString&, bool masked) override {
        shown.push_back({Shown::Input, prompt, title, MessageIcon::None, masked, {}, {}});
        if (inputs.empty()) return std::nullopt;
        const bool confirmed = inputs.front().has_value();
        const QString text = inputs.front().value_or(QString());
        inputs.pop_front();
        if (!confirmed) return std::nullopt;
        return text;
    }
    QString OpenFileName(const FileDialogOptions& options) override {
        return OpenFileNameFiltered(options, {});
    }
    QString OpenFileNameFiltered(const FileDialogOptions& options, const QString& selectedFilter) override {
        shown.push_back({Shown::OpenFile, options.filter, options.title, MessageIcon::None, false,
                         StartFolder(options.folder), selectedFilter});
        return Take(files, QString());
    }
    QString SaveFileName(const FileDialogOptions& options) override {
        shown.push_back({Shown::SaveFile, options.filter, options.title, MessageIcon::None, false,
                         StartFolder(options.folder), {}});
        return Take(files, QString());
    }

    QString FolderName(const FileDialogOptions& options) override {
        shown.push_back({Shown::Folder, options.filter, options.title, MessageIcon::None, false,
                         StartFolder(options.folder), {}});
        return Take(files, QString());
    }

    bool SetUpPrinter(QPrinter& printer) override {
        shown.push_back({Shown::Printer, printer.docName(), {}, MessageIcon::None, false, {}, {}});
        const QString pdf = Take(printers, QString());
        if (pdf.isEmpty()) return false;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    }

    bool CancelProgress(const QString& title, int done, int) override {
        if (progressSeen.empty() || progressSeen.back() != title) progressSeen.push_back(title);
        return cancelProgressAtStep >= 0 && done >= cancelProgressAtStep;
    }

private:
    template <class T>
    static T Take(std::deque<T>& queue, T fallback) {
        if (queue.empty()) return fallback;
        T v = queue.front();
        queue.pop_front();
        return v;
    }
};
