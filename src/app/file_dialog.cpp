/*
 * Shows the platform's open-file dialog starting in the folder of the last file chosen in this
 * run, unless a test answer is set, which is then returned without showing any dialog.
 */
#include "file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {
OpenFileDialog::Answer& testAnswer() {
    static OpenFileDialog::Answer a;
    return a;
}
} // namespace

void OpenFileDialog::setTestAnswer(Answer answer) {
    testAnswer() = std::move(answer);
}

std::optional<QString> OpenFileDialog::execute(QWidget* parent) {
    if (testAnswer())
        return testAnswer()();
    const QString name = QFileDialog::getOpenFileName(parent, QString(), lastFolder_);
    if (name.isEmpty())
        return std::nullopt;
    lastFolder_ = QFileInfo(name).absolutePath();
    return name;
}
