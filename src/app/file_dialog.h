// The open-file dialog of the import window. Like the platform's dialog it has no
// filter and no folder chosen by the program: it opens where the user last chose a file
// in this run. Tests hand a file name (or a cancel) in through setTestAnswer().
#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

class OpenFileDialog {
public:
    // The chosen file, or nothing when the user closed the dialog.
    std::optional<QString> execute(QWidget* parent);

    using Answer = std::function<std::optional<QString>()>;
    static void setTestAnswer(Answer answer); // {} restores the real dialog

private:
    QString lastFolder_;
};
