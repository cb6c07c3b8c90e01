// The main window: a login face (PanelLogin with the "Login" button) and, after a
// successful login, a menu face (PanelMenu) that shows the session's database and user
// and opens the invoice import window.
#pragma once

#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;
class WrapLabel;

class TfMenuVorn : public QWidget {
public:
    explicit TfMenuVorn(QWidget* parent = nullptr);

    // Components, owned by their Qt parents.
    QFrame* PanelLogin;
    QLabel* Label1;
    QPushButton* ButtonLogin;
    QFrame* PanelMenu;
    QLabel* Label2;
    WrapLabel* LabelDataBase; // width 81, wraps (inside a word too) and grows downwards
    QLabel* LabelUser;
    QFrame* Shape1;
    QPushButton* ButtonImportFacturi;

    void FormCreate();
    void ButtonLoginClick();
    void ButtonImportFacturiClick();
};

extern TfMenuVorn* fMenuVorn;
