#include "vorn_objects.h"

#include "u_dmCon.h"
#include "u_fMenuVorn.h"
#include "u_fVornImportFactCiEL.h"
#include "u_frmLogin.h"

VornObjects::VornObjects() {
    menu_ = std::make_unique<TfMenuVorn>();
    fMenuVorn = menu_.get();
    dm_ = std::make_unique<TdmCon>();
    dmCon = dm_.get();
    // The secondary windows belong to the main window: above it, no task-bar entry, and
    // owned by it.
    login_ = new TfrmLogin(menu_.get());
    frmLogin = login_;
    import_ = new TfVornImportFactCiEL(menu_.get());
    fVornImportFactCiEL = import_;
}

VornObjects::~VornObjects() {
    // The dialogs go before the data module they read; deleting a child takes it off its
    // parent's list, so the main window does not delete them again.
    delete import_;
    fVornImportFactCiEL = nullptr;
    delete login_;
    frmLogin = nullptr;
    dm_.reset();
    dmCon = nullptr;
    menu_.reset();
    fMenuVorn = nullptr;
}
