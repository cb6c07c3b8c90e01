// The data module: the two database connections, the login's queries on the company
// database and the session of the logged-in user. It holds configuration and state
// only; the login procedure drives it, the windows and the import read it.
// Creating it connects nothing.
#pragma once

#include "pg.h"

#include <string>

class TdmCon {
public:
    TdmCon();
    TdmCon(const TdmCon&) = delete;
    TdmCon& operator=(const TdmCon&) = delete;

    // Company database: retargeted by the login, one server session per operation.
    pg::Connection conNyx{"conNyx"};
    // Directory database: stays connected after its first use.
    pg::Connection conNyxMob{"conNyxMob"};

    pg::Query dsEmitent;
    pg::Query dsAplicatieMob;
    pg::Query dsAplicatieMobEmitent;
    pg::Query dsEu;

    // The session, in the order the login writes it.
    std::string glNumeFirma;
    std::string glUser;
    std::string glUserPass;
    std::string glDataBase;
    std::string glUserRol;
    std::string glEuPL;
    std::string glJasIP;
    std::string glJasProtocol;
    std::string glUserDocsPath;
};

// The program's data module (the windows read it; null while there is none).
extern TdmCon* dmCon;
