/*
 * Runs a login in a fixed order. The directory row points the company connection at its server,
 * port and database. The session's queries are then opened in turn to check the user, the
 * application and the user's right to it, and an empty result throws the message the user sees.
 * The session fields on dm are written only after every check passes. A guard object closes the
 * attempt's queries whichever way the attempt leaves.
 */
#include "login.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace login {

std::unique_ptr<pg::Query> makeDirectoryQuery(pg::Connection& conNyxMob) {
    using K = pg::FieldKind;
    return std::make_unique<pg::Query>(
        "dsNyxMobil", conNyxMob, "select *\nfrom m_firma\nwhere nume_firma = :pNumeFirma\n;",
        std::vector<pg::FieldDef>{{"nume_firma", K::ShortText, 200},
                                  {"ip", K::LongText},
                                  {"port", K::Integer},
                                  {"db_name", K::LongText},
                                  {"activ", K::Boolean},
                                  {"m_site", K::Boolean},
                                  {"pw_hash_type", K::ShortText, 23}});
}

std::string sha256Hex(const std::string& bytes) {
    // EVP_MAX_MD_SIZE fits any digest; EVP_Digest sets len to SHA-256's 32 bytes, which gives 64
    // hex digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * len);
    for (unsigned int i = 0; i < len; ++i) {
        // High nibble first, so byte 0x3A becomes "3a".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0F];
    }
    return out;
}

std::string passwordForm(const std::string& password, const std::string& pwHashType) {
    // The match is exact: "hashsha2" or an empty type sends the password as typed.
    return pwHashType == "HashSHA2" ? sha256Hex(password) : password;
}

namespace {

// Closes the attempt's queries however it ends; dsAplicatieMobEmitent and dsEu stay.
struct ClosingStep {
    TdmCon& dm;
    pg::Query& dsNyxMobil;
    ~ClosingStep() {
        if (dm.dsAplicatieMob.isOpen())
            dm.dsAplicatieMob.close();
        if (dm.dsEmitent.isOpen())
            dm.dsEmitent.close();
        dsNyxMobil.close();
    }
};

} // namespace

void run(TdmCon& dm, pg::Query& dsNyxMobil, const Attempt& a) {
    // Set before any check, so unlike the other session fields it keeps the company of a failed
    // attempt.
    dm.glNumeFirma = a.company;
    dm.conNyxMob.setSslMode(pg::SslMode::Require);
    dsNyxMobil.setParam("pNumeFirma", a.company);
    dsNyxMobil.open();

    // Built after open(), so an open that throws leaves it unconstructed; every throw below passes
    // through its destructor.
    const ClosingStep closing{dm, dsNyxMobil};
    if (dsNyxMobil.rowCount() == 0)
        throw std::runtime_error("Companie inexistenta");

    // Retarget the company connection; a changed value disconnects it first.
    dm.conNyx.setServer(dsNyxMobil.field("ip").asString());
    dm.conNyx.setPort(dsNyxMobil.field("port").asInteger());
    dm.conNyx.setDatabase(dsNyxMobil.field("db_name").asString());
    dm.conNyx.setSslMode(pg::SslMode::Prefer);

    // Closed first so that the open below runs anew with this attempt's parameters.
    dm.dsEmitent.close();
    dm.dsEmitent.setParam("pEmitent", a.user);
    dm.dsEmitent.setParam("pP",
                          passwordForm(a.password, dsNyxMobil.field("pw_hash_type").asString()));
    dm.dsEmitent.open();
    if (dm.dsEmitent.rowCount() == 0)
        throw std::runtime_error("User, Password eronate");

    dm.dsAplicatieMob.close();
    dm.dsAplicatieMob.setParam("pAplicatieMob", a.title);
    dm.dsAplicatieMob.open();
    if (dm.dsAplicatieMob.rowCount() == 0)
        throw std::runtime_error("Aplicatia " + a.title + " nu este disponibila");

    dm.dsAplicatieMobEmitent.close();
    dm.dsAplicatieMobEmitent.setParam("pEmitent", a.user);
    dm.dsAplicatieMobEmitent.setParam("pAplicatieMob", a.title);
    dm.dsAplicatieMobEmitent.open();
    if (dm.dsAplicatieMobEmitent.rowCount() == 0)
        throw std::runtime_error("Aplicatia " + a.title + " nu este disponibila pentru user-ul " +
                                 a.user);

    // Reached only after all four checks, so a failed attempt leaves the previous user, password,
    // role and workplace in place.
    dm.glUser = a.user;
    dm.glUserPass = a.password;
    dm.glDataBase = dsNyxMobil.field("db_name").asString();
    dm.glUserRol = dm.dsAplicatieMobEmitent.field("rol").asString();
    dm.glEuPL = dm.dsEmitent.field("eu_punct_lucru").asString();

    if (dm.dsEu.isOpen())
        dm.dsEu.refresh();
    else
        dm.dsEu.open();
    // An empty dsEu leaves glJasIP empty; it then holds no "8080", so the protocol becomes https.
    dm.glJasIP = dm.dsEu.rowCount() > 0 ? dm.dsEu.field("jas_ip").asString() : std::string();
    dm.glJasProtocol = dm.glJasIP.find("8080") != std::string::npos ? "http" : "https";
}

} // namespace login
