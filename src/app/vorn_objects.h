// The program's four long-lived objects. VornObjects creates them in their fixed order
// (main window, data module, login dialog, import window), points the globals at them,
// and destroys them in the reverse order. Creating them connects to no database.
#pragma once

#include <memory>

class TdmCon;
class TfMenuVorn;
class TfrmLogin;
class TfVornImportFactCiEL;

extern TdmCon* dmCon;

class VornObjects {
public:
    VornObjects();
    ~VornObjects();
    VornObjects(const VornObjects&) = delete;
    VornObjects& operator=(const VornObjects&) = delete;

private:
    std::unique_ptr<TfMenuVorn> menu_;
    std::unique_ptr<TdmCon> dm_;
    std::unique_ptr<TfrmLogin> login_;
    std::unique_ptr<TfVornImportFactCiEL> import_;
};
