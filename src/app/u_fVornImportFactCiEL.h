// The invoice import window: choose and load a workbook, look at it in the read-only
// spreadsheet view, import it into the company database, and read the log.
// Closing it only hides it; the workbook and the log stay for the next showing.
#pragma once

#include "file_dialog.h"
#include "pg.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class TSpreadSheet;

class TfVornImportFactCiEL : public QWidget {
public:
    explicit TfVornImportFactCiEL(QWidget* parent = nullptr);
    ~TfVornImportFactCiEL() override;

    QLabel* Label2;
    QPushButton* ButtonAlegeFisier;
    QPushButton* Button1;
    TSpreadSheet* SpreadSheet1;
    QPushButton* Button2;
    QPlainTextEdit* Memo1;
    OpenFileDialog OpenDialog1;
    std::unique_ptr<pg::Query> o_import_factCI_EL_Vorn;

    void ButtonAlegeFisierClick();
    void Button1Click();
    void Button2Click();
};

extern TfVornImportFactCiEL* fVornImportFactCiEL;
