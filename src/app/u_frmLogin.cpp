/*
 * Implements the login dialog. On every show that the program itself requests, the remembered
 * company and user name are loaded from the store file into the first two boxes. Edits to those
 * boxes are written straight into the store's row. Login saves the store first, then runs the
 * login with all three boxes and the application title. It clears the password and accepts the
 * dialog only when login::run returns without throwing. Escape is swallowed, so only the close box
 * cancels the dialog.
 */
#include "u_frmLogin.h"

#include "login.h"
#include "platform.h"
#include "u_dmCon.h"
#include "vorn_application.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

TfrmLogin* frmLogin = nullptr;

TfrmLogin::TfrmLogin(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("frmLogin"));
    // A fixed size means the designed geometries below never need anchoring.
    setFixedSize(362, 158);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);

    QFont labelFont = font;
    labelFont.setPixelSize(12);
    const auto label = [&](const char* text, const QRect& r) {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        l->setFont(labelFont);
        l->move(r.topLeft()); // the label sizes itself to its text
        l->adjustSize();
        return l;
    };
    Label1 = label("Company", QRect(16, 24, 50, 14));
    Label2 = label("UserName", QRect(16, 56, 55, 14));
    Label3 = label("Password", QRect(16, 88, 51, 14));
    Edit1 = new QLineEdit(this);
    Edit1->setGeometry(77, 22, 268, 21);
    Edit2 = new QLineEdit(this);
    Edit2->setGeometry(77, 54, 268, 21);
    Edit3 = new QLineEdit(this);
    Edit3->setGeometry(77, 86, 268, 21);
    Edit3->setEchoMode(QLineEdit::Password);
    // Every character shows as "*" (styles default to a bullet).
    Edit3->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    Button1 = new QPushButton(QStringLiteral("Login"), this);
    Button1->setGeometry(77, 120, 75, 30);
    // As the default button, Enter in any box presses Login.
    Button1->setDefault(true);
    Button1->setAutoDefault(true);

    // Tab order: password, Login, company, user name.
    setTabOrder(Edit3, Button1);
    setTabOrder(Button1, Edit1);
    setTabOrder(Edit1, Edit2);

    // Two-way bindings: every change of a box goes into the current row at once.
    connect(Edit1, &QLineEdit::textChanged, this, [this](const QString& t) {
        // showingStore_ is set while showStore fills the boxes, so filling them from the row does
        // not write back into it.
        if (!showingStore_)
            dsLogin.setCompany(t.toStdString());
    });
    connect(Edit2, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (!showingStore_)
            dsLogin.setUsername(t.toStdString());
    });
    connect(Button1, &QPushButton::clicked, this, handler(this, &TfrmLogin::Button1Click));

    // Built once on dmCon->conNyxMob, so dmCon must already exist; VornObjects creates it before
    // this dialog.
    dsNyxMobil = login::makeDirectoryQuery(dmCon->conNyxMob);
}

TfrmLogin::~TfrmLogin() = default;

int TfrmLogin::ShowModal() {
    // A reject from the close box, or any result other than Accepted, gives mrCancel.
    return exec() == QDialog::Accepted ? mrOk : mrCancel;
}

QString TfrmLogin::storeFileName() {
    return platform::joinPath(platform::roamingAppDataPath(), QStringLiteral("NyxPelra.json"));
}

void TfrmLogin::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system, for example when the window is restored; only
    // the program's own show reloads the store.
    if (!event->spontaneous()) {
        guarded([this] { FormShow(); });
        Edit3->setFocus(); // first in the tab order
    }
}

void TfrmLogin::keyPressEvent(QKeyEvent* event) {
    // The dialog has no cancel: only its close box leaves it without logging in.
    if (event->matches(QKeySequence::Cancel)) {
        // Accepting the event and returning keeps QDialog::keyPressEvent from rejecting the
        // dialog.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmLogin::FormShow() {
    const QString name = storeFileName();
    try {
        if (QFileInfo::exists(name))
            dsLogin.load(name.toStdString());
        dsLogin.openEmpty();
    } catch (...) {
        dsLogin.openEmpty();
        showStore();
        throw;
    }
    showStore();
}

void TfrmLogin::showStore() {
    showingStore_ = true;
    const auto& row = dsLogin.row();
    Edit1->setText(row ? QString::fromStdString(row->company) : QString());
    Edit2->setText(row ? QString::fromStdString(row->username) : QString());
    showingStore_ = false;
}

void TfrmLogin::Button1Click() {
    const QString name = storeFileName();
    // Linux desktops may not have created the configuration folder yet.
    if (const QString folder = QFileInfo(name).absolutePath(); !QDir(folder).exists())
        QDir().mkpath(folder);
    // Saved before the attempt, so the company and user name are kept even when login::run throws;
    // the dialog then stays open with the password still typed.
    dsLogin.save(name.toStdString());

    login::run(*dmCon, *dsNyxMobil,
               {Edit1->text().toStdString(), Edit2->text().toStdString(),
                Edit3->text().toStdString(), VornApplication::title().toStdString()});
    Edit3->clear();
    // done(Accepted) makes exec() return Accepted, so ShowModal returns mrOk.
    done(QDialog::Accepted);
}
