// A directory and a company database on a test server, as the demo sets them up: the
// company "VORN" (passwords as SHA-256, "HashSHA2"), the user demo / demo with the working
// point "Sediu", one application granted to him as "operator", and one eu row.
#pragma once

#include "pgtest.h"
#include "u_dmCon.h"
#include "vorn_config.h"

#include <string>

namespace pgtest {

struct DemoCompany {
    std::string directory; // database holding m_firma
    std::string company;   // the company's database
};

// `application` is the title of the program that logs in; `companySuffix` is appended to
// the company database's name (blanks are allowed).
inline DemoCompany makeDemoCompany(const Server& srv, const std::string& application,
                                   const std::string& jasIp,
                                   const std::string& companySuffix = "") {
    ensureRole(srv, vorn_config::dbUser(), vorn_config::dbPassword());
    const std::string src = VORN_SOURCE_DIR;
    DemoCompany d;
    d.directory = createDatabase(srv, {src + "/db/directory.sql"});
    d.company = createDatabase(srv, {src + "/db/company.sql", src + "/db/invoices.sql"});
    if (!companySuffix.empty()) {
        const std::string renamed = d.company + companySuffix;
        exec(srv, "postgres", "ALTER DATABASE " + d.company + " RENAME TO \"" + renamed + "\"");
        d.company = renamed;
    }
    exec(srv, d.directory,
         "INSERT INTO m_firma VALUES ('VORN', '" + srv.host + "', " + std::to_string(srv.port) +
             ", '" + d.company + "', true, false, 'HashSHA2')");
    exec(srv, d.company,
         "INSERT INTO emitent (emitent, operator_parola, eu_punct_lucru) VALUES "
         "('demo', encode(sha256('demo'), 'hex'), 'Sediu');"
         "INSERT INTO aplicatie_mob VALUES ('" +
             application +
             "', NULL, true);"
             "INSERT INTO aplicatie_mob_emitent VALUES ('" +
             application +
             "', 'demo', 'operator');"
             "INSERT INTO eu (eu, jas_ip) VALUES ('VORN', '" +
             jasIp + "');");
    return d;
}

} // namespace pgtest
