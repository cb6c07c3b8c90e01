#include "vorn_objects.h"

#include "u_dmCon.h"
#include "u_fMenuVorn.h"
#include "u_fVornImportFactCiEL.h"
#include "u_frmLogin.h"

TdmCon* dmCon = nullptr;

VornObjects::VornObjects() {
    menu_ = std::make_unique<TfMenuVorn>();
    fMenuVorn = menu_.get();
    dm_ = std::make_unique<TdmCon>();
    dmCon = dm_.get();
    // The secondary windows belong to the main window: above it, no task-bar entry.
    login_ = std::make_unique<TfrmLogin>(menu_.get());
    frmLogin = login_.get();
    import_ = std::make_unique<TfVornImportFactCiEL>(menu_.get());
    fVornImportFactCiEL = import_.get();
}

VornObjects::~VornObjects() {
    import_.reset();
    fVornImportFactCiEL = nullptr;
    login_.reset();
    frmLogin = nullptr;
    dm_.reset();
    dmCon = nullptr;
    menu_.reset();
    fMenuVorn = nullptr;
}
