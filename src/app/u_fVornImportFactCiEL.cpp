#include "u_fVornImportFactCiEL.h"

#include "anchors.h"
#include "import_press.h"
#include "invoice.h"
#include "platform.h"
#include "spreadsheet.h"
#include "u_dmCon.h"
#include "vorn_application.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <stdexcept>

TfVornImportFactCiEL* fVornImportFactCiEL = nullptr;

// Owned by the main window as the login dialog is: a window of dialog type with the main
// window as its transient parent (WM_TRANSIENT_FOR on X11, the owner window on Windows),
// so it has no task-bar entry, stays above the main window and is minimised with it. It
// is not modal, and keeps the frame of an ordinary window.
TfVornImportFactCiEL::TfVornImportFactCiEL(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint) {
    using namespace anchors;
    const QSize client(1234, 711);
    setWindowTitle(QStringLiteral("fVornImportFactCiEL"));
    resize(client);
    setAttribute(Qt::WA_QuitOnClose, false);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(12);
    setFont(font);

    Label2 = new QLabel(QStringLiteral("Import facturi client energie electrica"), this);
    QFont titleFont = font;
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    Label2->setFont(titleFont);
    QPalette red = Label2->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    Label2->setPalette(red);
    Label2->move(8, 0); // sizes itself to its text
    Label2->adjustSize();

    ButtonAlegeFisier = new QPushButton(QStringLiteral("Alege fisier factura"), this);
    place(ButtonAlegeFisier, QRect(8, 27, 145, 25), client);
    Button1 = new QPushButton(QStringLiteral("Importa factura in NYX"), this);
    place(Button1, QRect(176, 27, 145, 25), client);
    SpreadSheet1 = new TSpreadSheet(this);
    place(SpreadSheet1, QRect(8, 58, 1218, 489), client, Left | Top | Right | Bottom);
    Button2 = new QPushButton(QStringLiteral("Clear"), this);
    place(Button2, QRect(8, 554, 75, 20), client);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    place(Memo1, QRect(8, 576, 1218, 127), client, Left | Right | Bottom);

    setTabOrder(ButtonAlegeFisier, Button1);
    setTabOrder(Button1, Memo1);
    setTabOrder(Memo1, Button2);

    o_import_factCI_EL_Vorn = import_press::makeImportFunction(dmCon->conNyx);

    connect(ButtonAlegeFisier, &QPushButton::clicked, this,
            handler(this, &TfVornImportFactCiEL::ButtonAlegeFisierClick));
    connect(Button1, &QPushButton::clicked, this,
            handler(this, &TfVornImportFactCiEL::Button1Click));
    connect(Button2, &QPushButton::clicked, this,
            handler(this, &TfVornImportFactCiEL::Button2Click));
}

TfVornImportFactCiEL::~TfVornImportFactCiEL() = default;

void TfVornImportFactCiEL::ButtonAlegeFisierClick() {
    const std::optional<QString> fileName = OpenDialog1.execute(this);
    if (!fileName)
        throw std::runtime_error("Nu s-a ales nici un fisier...");
    SpreadSheet1->setWorkbook(invoice::openInvoiceWorkbook(fileName->toStdString()));
    SpreadSheet1->setActiveSheet(0);
    invoice::requireFacturaSheet(SpreadSheet1->workbook());
}

// The press's line has its control characters escaped already (import_press::oneLine), so
// the log shows one line per press as it is written.
void TfVornImportFactCiEL::Button1Click() {
    const std::string line = import_press::press(
        *dmCon, *o_import_factCI_EL_Vorn, SpreadSheet1->activeSheet(), platform::systemRegional());
    Memo1->appendPlainText(QString::fromStdString(line));
}

void TfVornImportFactCiEL::Button2Click() {
    Memo1->clear();
}
