/*
 * Builds the main window as two stacked raised panels: the login face on top and the menu face
 * below it, hidden until a login succeeds. Children are placed at their designed pixel rectangles
 * through anchors::place, and the version labels are measured first so they keep their right edge.
 * Each button's click runs under guarded(), so an exception shows an error box and the window
 * stays as it was. Login opens the login dialog and switches faces on success. Import brings up
 * the shared import window.
 */
#include "u_fMenuVorn.h"

#include "anchors.h"
#include "u_dmCon.h"
#include "u_fVornImportFactCiEL.h"
#include "u_frmLogin.h"
#include "vorn_application.h"
#include "wrap_label.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TfMenuVorn* fMenuVorn = nullptr;

namespace {
// The designed client size; each panel's design size takes its width from here, so the anchors
// work relative to the same 392-pixel width.
constexpr QSize kClient(392, 294);
const char* const kVersion = "wVORN v. 2025.11.27";

// A template, so the same font and navy colour can be given to a QLabel or to a WrapLabel that
// takes the same constructor arguments.
template <class Label = QLabel> Label* boldNavyLabel(const QString& text, QWidget* parent) {
    auto* label = new Label(text, parent);
    QFont f(QStringLiteral("Segoe UI"));
    f.setPixelSize(12);
    f.setBold(true);
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, QColor(0, 0, 128));
    label->setPalette(p);
    return label;
}

// Labels size themselves to their text; the version labels keep their right edge
// (designed 8 pixels from the panel's right edge).
QRect versionRect(QLabel* label, int top) {
    const QSize size = label->sizeHint();
    // Right edge is 392 - 8 = 384. For example, a sizeHint width of 120 puts the label at x = 264.
    return QRect(384 - size.width(), top, size.width(), size.height());
}

QFrame* raisedPanel(QWidget* parent) {
    auto* panel = new QFrame(parent);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    return panel;
}
} // namespace

TfMenuVorn::TfMenuVorn(QWidget* parent) : QWidget(parent) {
    using namespace anchors;
    setWindowTitle(QStringLiteral("fMenuVorn"));
    resize(kClient);
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(12);
    setFont(font);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    PanelLogin = raisedPanel(this);
    PanelLogin->setFixedHeight(49);
    const QSize loginDesign(kClient.width(), 49);
    Label1 = boldNavyLabel(QString::fromUtf8(kVersion), PanelLogin);
    // Top | Right keeps the label's distance to the right edge, so it moves with that edge when
    // the window widens.
    place(Label1, versionRect(Label1, 0), loginDesign, Top | Right);
    ButtonLogin = new QPushButton(QStringLiteral("Login"), PanelLogin);
    place(ButtonLogin, QRect(16, 7, 81, 33), loginDesign);

    PanelMenu = raisedPanel(this);
    const QSize menuDesign(kClient.width(), 245);
    Label2 = boldNavyLabel(QString::fromUtf8(kVersion), PanelMenu);
    place(Label2, versionRect(Label2, 2), menuDesign, Top | Right);
    LabelDataBase = boldNavyLabel<WrapLabel>(QStringLiteral("LabelDataBase"), PanelMenu);
    // heightForWidth(81) gives the height of the wrapped text at the fixed width of 81 pixels, so
    // the label grows downwards rather than sideways.
    LabelDataBase->setGeometry(6, 2, 81, LabelDataBase->heightForWidth(81));
    LabelUser = boldNavyLabel(QStringLiteral("LabelUser"), PanelMenu);
    LabelUser->move(6, 23);
    LabelUser->adjustSize();
    Shape1 = new QFrame(PanelMenu);
    Shape1->setFrameShape(QFrame::NoFrame);
    Shape1->setAutoFillBackground(true);
    QPalette silver = Shape1->palette();
    silver.setColor(QPalette::Window, QColor(192, 192, 192));
    Shape1->setPalette(silver);
    // Spans x = -262 to 392, ending at the panel's designed right edge; with Left | Right it
    // stretches and keeps spanning the full width as the panel grows.
    place(Shape1, QRect(-262, 44, 654, 1), menuDesign, Left | Top | Right);
    ButtonImportFacturi =
        new QPushButton(QStringLiteral("Import facturi energie electrica"), PanelMenu);
    place(ButtonImportFacturi, QRect(16, 59, 193, 25), menuDesign);

    layout->addWidget(PanelLogin);
    layout->addWidget(PanelMenu, 1);
    // With the menu panel hidden, the layout skips it and this stretch takes the spare height, so
    // the 49-pixel login panel stays at the top.
    layout->addStretch(0);

    connect(ButtonLogin, &QPushButton::clicked, this, handler(this, &TfMenuVorn::ButtonLoginClick));
    connect(ButtonImportFacturi, &QPushButton::clicked, this,
            handler(this, &TfMenuVorn::ButtonImportFacturiClick));
    // guarded() is noexcept and shows any error, so a failure here cannot escape the constructor.
    guarded([this] { FormCreate(); });
}

void TfMenuVorn::FormCreate() {
    PanelMenu->hide();
}

void TfMenuVorn::ButtonLoginClick() {
    // Any result other than mrOk (the dialog closed with its close box) leaves the login face
    // showing.
    if (frmLogin->ShowModal() != TfrmLogin::mrOk)
        return;
    PanelLogin->hide();
    PanelMenu->show();
    LabelDataBase->setText(QString::fromStdString(dmCon->glDataBase));
    // The text has changed, so the wrapped height is measured again at width 81.
    LabelDataBase->setGeometry(6, 2, 81, LabelDataBase->heightForWidth(81));
    LabelUser->setText(QStringLiteral("User ") + QString::fromStdString(dmCon->glUser));
    LabelUser->adjustSize();
}

void TfMenuVorn::ButtonImportFacturiClick() {
    // show, raise and activate bring the window to the front whether it was hidden or only behind
    // another window.
    fVornImportFactCiEL->show();
    fVornImportFactCiEL->raise();
    fVornImportFactCiEL->activateWindow();
}
