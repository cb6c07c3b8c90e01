// The program's four long-lived objects. VornObjects creates them in their fixed order
// (main window, data module, login dialog, import window), points the globals at them,
// and destroys them in the reverse order. Creating them connects to no database.
#pragma once

#include <memory>

class TdmCon;
class TfMenuVorn;
class TfrmLogin;
class TfVornImportFactCiEL;

class VornObjects {
public:
    VornObjects();
    ~VornObjects();
    VornObjects(const VornObjects&) = delete;
    VornObjects& operator=(const VornObjects&) = delete;

private:
    // Declared so that, should the constructor fail half way, the main window (with the
    // dialogs it holds) goes before the data module, as in the destructor.
    std::unique_ptr<TdmCon> dm_;
    std::unique_ptr<TfMenuVorn> menu_;
    // Owned by the main window, their Qt parent; the destructor ends them first.
    TfrmLogin* login_ = nullptr;
    TfVornImportFactCiEL* import_ = nullptr;
};
