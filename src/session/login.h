// One login attempt: the company looked up in the directory, the company connection
// pointed at the company's server, the user and the application checked, the session
// filled. Used by the login dialog and by vorn-invoice; the dialog saves the remembered
// login before it calls this, and clears its password box after it returns.
#pragma once

#include "u_dmCon.h"

#include <memory>
#include <string>

namespace login {

// What the user typed, taken as it is (no trimming, no case folding), and the
// application title the checks look for.
struct Attempt {
    std::string company;
    std::string user;
    std::string password;
    std::string title;
};

// The directory query on the directory connection (the dialog's dsNyxMobil).
std::unique_ptr<pg::Query> makeDirectoryQuery(pg::Connection& conNyxMob);

// The value compared with emitent.operator_parola: for "HashSHA2" the SHA-256 of the
// password's UTF-8 bytes as 64 lower-case hex digits, for anything else the password.
std::string passwordForm(const std::string& password, const std::string& pwHashType);

std::string sha256Hex(const std::string& bytes);

// Runs the attempt on dm, fills its session fields on success. Throws an exception with
// the message the user sees: "Companie inexistenta", "User, Password eronate",
// "Aplicatia <title> nu este disponibila", "Aplicatia <title> nu este disponibila pentru
// user-ul <user>", or the database layer's own message. dsNyxMobil, dsEmitent and
// dsAplicatieMob are closed however it ends (once the directory was asked).
void run(TdmCon& dm, pg::Query& dsNyxMobil, const Attempt& attempt);

} // namespace login
