// The login dialog: company, user name and password, and the "Login" button that runs
// one login attempt. It remembers the company and user name (dsLogin, saved to
// "NyxPelra.json" in the roaming application-data folder) and reloads them every time
// it is shown. The password is never remembered.
#pragma once

#include "login_store.h"
#include "pg.h"

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

class TfrmLogin : public QDialog {
public:
    static constexpr int mrOk = 1;
    static constexpr int mrCancel = 2;

    explicit TfrmLogin(QWidget* parent = nullptr);
    ~TfrmLogin() override;

    // Shows the dialog modally; mrOk only after a successful login, mrCancel when closed
    // with its close box (Escape does nothing).
    int ShowModal();

    // The remembered-login file's full name, at the folder's current location.
    static QString storeFileName();

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLineEdit* Edit1; // company, bound to dsLogin.company
    QLineEdit* Edit2; // user name, bound to dsLogin.username
    QLineEdit* Edit3; // password
    QPushButton* Button1;

    LoginStore dsLogin;
    std::unique_ptr<pg::Query> dsNyxMobil;

    void FormShow();
    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override; // Escape does not cancel

private:
    void showStore(); // the bindings: the current row into the boxes
    bool showingStore_ = false;
};

extern TfrmLogin* frmLogin;
